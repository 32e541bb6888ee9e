#pragma once
// The pointer readout: where the last press on the plot was, and what lies
// under it.
#include <cstdint>
#include <string>

#include "platform/picture.h"
#include "plot/plot_scale.h"
#include "plot/render.h"

namespace kora::pointer {

struct PointerState {
  std::int32_t LastClickX = 0;
  std::int32_t LastClickY = 0;
  double ClickScale = 0;  // 400 / (410 - LastClickY), from the last press off row 410
  double CursorWavelength = 0;
  std::int32_t CursorLine = 0;
};

// LastClickX/Y := x/y; ClickScale unless y is the baseline row.
void RecordPress(PointerState& state, std::int32_t x, std::int32_t y);
// CursorWavelength := ColumnToWavelength(LastClickX) (may fail; then nothing
// else changes), then CursorLine := ColumnLine of the column, a column outside
// 1..1000 reading the nearest column inside the map.
void ReadCursor(PointerState& state, const plot::PlotScale& scale, const plot::PlotTables& tables);
// "WAVE LENGTH=" + DisplayNumber(CursorWavelength).
std::string WavelengthReadout(const PointerState& state);
// "NUMBER OF LINE IN FILE=" + IntegerText(CursorLine).
std::string LineReadout(const PointerState& state);
// Reloads the plot snapshot into the picture, then draws the blue cross of
// four 30-pixel arms at (x, y).
void DrawCross(platform::Picture& picture, std::int32_t x, std::int32_t y);

}  // namespace kora::pointer
