#pragma once
// The four anchor slots, filled from the last press.
#include <array>
#include <cstdint>
#include <string>

#include "plot/plot_scale.h"
#include "pointer/pointer.h"

namespace kora::pointer {

struct AnchorSlot {
  std::int32_t AnchorPixelX = 0;
  std::int32_t AnchorPixelY = 0;
  double AnchorX = 0;  // wavelength / 1000
  double AnchorY = 0;  // flux-axis value of the row under the FullScale at capture
};

// Slots 1..4; entry 0 is never used.
using AnchorSlots = std::array<AnchorSlot, 5>;

// The texts the slot's two edits show after a capture.
struct CaptureTexts {
  std::string wavelength;  // DisplayNumber(W), W not divided by 1000
  std::string value;       // DisplayNumber(AnchorY)
};

// Copies the last press into the slot, each step stored in order: the pixel
// pair, then W and AnchorX, then AnchorY. A failing step leaves the later
// ones as they were (AnchorX and AnchorY when W fails, AnchorY when the value
// of the row overflows).
CaptureTexts CaptureAnchor(AnchorSlot& slot, const PointerState& pointer,
                           const plot::PlotScale& scale);

}  // namespace kora::pointer
