#include "fit/output.h"

#include <algorithm>
#include <utility>

#include "textio/number_text.h"
#include "textio/text_file.h"

namespace kora::fit {

void OutputCoefficients(const FitCoefficients& fit, const ShowLabel& showLabel) {
  const double values[4] = {fit.A, fit.B, fit.C, fit.D};
  const char* const prefixes[4] = {"A=", "B=", "C=", "D="};
  for (int i = 0; i < 4; ++i)
    showLabel(i, prefixes[i] + textio::DisplayNumber(values[i]));

  // A handle of its own. After a failed write the command ends with the
  // failure; the handle's destructor then closes it quietly, so no code of
  // that close surfaces at a later, unrelated check.
  textio::TextFile file;
  textio::writeTextLines(file, kCoefficientFile, 4,
                         [&](std::size_t i) { file.writeReal(values[i]); });
}

void SortAnchorPixels(int n, pointer::AnchorSlots& slots) {
  n = std::min(n, 4);
  for (int i = 2; i <= n; ++i) {
    for (int j = n; j >= i; --j) {
      if (slots[j - 1].AnchorPixelX > slots[j].AnchorPixelX) {
        std::swap(slots[j - 1].AnchorPixelX, slots[j].AnchorPixelX);
        std::swap(slots[j - 1].AnchorPixelY, slots[j].AnchorPixelY);
      }
    }
  }
}

void DrawFitOverlay(int n, pointer::AnchorSlots& slots, platform::Picture& picture) {
  platform::Canvas& canvas = picture.canvas();
  canvas.setPenColor(platform::clRed);
  if (n == 1) {
    // Horizontal through slot 1's row, from column 10 to past the right edge.
    canvas.moveTo(10, slots[1].AnchorPixelY);
    canvas.lineTo(1000, slots[1].AnchorPixelY);
    return;
  }
  if (n >= 3)
    SortAnchorPixels(n, slots);
  n = std::min(n, 4);
  canvas.moveTo(slots[1].AnchorPixelX, slots[1].AnchorPixelY);
  for (int k = 2; k <= n; ++k)
    canvas.lineTo(slots[k].AnchorPixelX, slots[k].AnchorPixelY);
}

}  // namespace kora::fit
