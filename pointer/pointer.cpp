#include "pointer/pointer.h"

#include <algorithm>
#include <limits>

#include "platform/real.h"
#include "textio/number_text.h"

namespace kora::pointer {

namespace {
constexpr int kCrossArm = 30;  // pixels from the press point to each arm's end

// A press point plus an arm, kept inside the int range; anything that far out
// is clipped away anyway.
int armEnd(std::int32_t from, int arm) {
  const long long end = static_cast<long long>(from) + arm;
  return static_cast<int>(
      std::clamp<long long>(end, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace

void RecordPress(PointerState& state, std::int32_t x, std::int32_t y) {
  state.LastClickX = x;
  state.LastClickY = y;
  if (y != plot::kBaselineRow) {
    const platform::Extended rowsAboveBaseline =
        static_cast<platform::Extended>(plot::kBaselineRow) - y;
    state.ClickScale = platform::store(platform::divide(plot::kFullScaleRows, rowsAboveBaseline));
  }
}

void ReadCursor(PointerState& state, const plot::PlotScale& scale, const plot::PlotTables& tables) {
  state.CursorWavelength = plot::ColumnToWavelength(scale, state.LastClickX);
  // The column map covers columns 1..1000 only; a press beyond it (column 0,
  // the image's leftmost pixel column, in practice) reads its nearest column.
  const std::int32_t column = std::clamp<std::int32_t>(state.LastClickX, 1, plot::kColumnCount);
  state.CursorLine = tables.ColumnLine[column];
}

std::string WavelengthReadout(const PointerState& state) {
  return "WAVE LENGTH=" + textio::DisplayNumber(state.CursorWavelength);
}

std::string LineReadout(const PointerState& state) {
  return "NUMBER OF LINE IN FILE=" + textio::IntegerText(state.CursorLine);
}

void DrawCross(platform::Picture& picture, std::int32_t x, std::int32_t y) {
  picture.loadFromFile(plot::kPlotSnapshot);
  platform::Canvas& canvas = picture.canvas();
  canvas.setPenColor(platform::clBlue);
  const int ends[4][2] = {{armEnd(x, kCrossArm), y},
                          {armEnd(x, -kCrossArm), y},
                          {x, armEnd(y, kCrossArm)},
                          {x, armEnd(y, -kCrossArm)}};
  for (const auto& end : ends) {
    canvas.moveTo(x, y);
    canvas.lineTo(end[0], end[1]);
  }
}

}  // namespace kora::pointer
