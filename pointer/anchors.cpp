#include "pointer/anchors.h"

#include "platform/real.h"
#include "textio/number_text.h"

namespace kora::pointer {

CaptureTexts CaptureAnchor(AnchorSlot& slot, const PointerState& pointer,
                           const plot::PlotScale& scale) {
  slot.AnchorPixelX = pointer.LastClickX;
  slot.AnchorPixelY = pointer.LastClickY;
  // Computed afresh from the current scale, not taken from CursorWavelength: a
  // render since the press may have moved the axis.
  const double W = plot::ColumnToWavelength(scale, pointer.LastClickX);
  // Each step stores its value before the next one may fail.
  slot.AnchorX = platform::store(platform::divide(W, 1000));
  slot.AnchorY = plot::RowToValue(scale, pointer.LastClickY);
  return {textio::DisplayNumber(W), textio::DisplayNumber(slot.AnchorY)};
}

}  // namespace kora::pointer
