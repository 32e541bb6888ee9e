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
  const double anchorX = platform::store(platform::divide(W, 1000));
  const double anchorY = plot::RowToValue(scale, pointer.LastClickY);
  slot.AnchorX = anchorX;
  slot.AnchorY = anchorY;
  return {textio::DisplayNumber(W), textio::DisplayNumber(anchorY)};
}

}  // namespace kora::pointer
