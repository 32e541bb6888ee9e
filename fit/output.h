#pragma once
// The coefficients on screen, in the coefficient file, and the red overlay.
#include <functional>
#include <string>

#include "fit/fit.h"
#include "platform/picture.h"
#include "pointer/anchors.h"

namespace kora::fit {

inline constexpr char kCoefficientFile[] = "C:\\KORA\\CZ.txt";

// Shows a coefficient label: index 0..3 for A..D, and its caption.
using ShowLabel = std::function<void(int index, const std::string& caption)>;

// The captions "A=".."D=" with DisplayNumber, then CZ.txt: four FileNumber
// lines, CR LF each, an I/O check after the open, each line and the close. A
// failed write closes the handle before the failure leaves.
void OutputCoefficients(const FitCoefficients& fit, const ShowLabel& showLabel);

// Bubble sort of the pixel pairs of slots 1..n by column (n < 2: nothing).
// Only the pixel pairs move.
void SortAnchorPixels(int n, pointer::AnchorSlots& slots);

// The red pen and the overlay of an n-point fit (n = 1..4): a horizontal line
// for one point, a segment for two, the sorted polyline for three and four.
void DrawFitOverlay(int n, pointer::AnchorSlots& slots, platform::Picture& picture);

}  // namespace kora::fit
