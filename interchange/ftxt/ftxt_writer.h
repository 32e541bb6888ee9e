#pragma once
// The spectrum file exactly as the window reads it: one "wavelength flux"
// line a point, CR LF after every line, each number the shortest text that
// reads back to the same double in the window's number grammar.
#include <cstddef>
#include <string>

#include "interchange/model/spectrum.h"

namespace kora::interchange {

// The window's table size.
inline constexpr std::size_t kMaxWindowPoints = 10000;

// Cuts the points into exactly `maxPoints` runs of consecutive points whose
// lengths differ by at most one (the longer runs first) and makes each run one
// point: mean wavelength, mean flux (error: root of the summed squares over
// the run length). Fewer points than `maxPoints`: unchanged. For display and
// continuum placement only.
SpectrumPoints binPoints(const SpectrumPoints& points, std::size_t maxPoints);

// The shortest text of `value` that the window's number grammar reads back
// to the same double.
std::string shortestNumber(double value);

// The whole file's bytes.
std::string formatFTxt(const SpectrumPoints& points);

// Writes `text` to `path` through a temporary file beside it, renamed over
// `path` only when complete. Without `force`, an existing `path` is left
// untouched and ToolError thrown. Folders are not created here.
void writeFileAtomically(const std::string& path, const std::string& text, bool force);

}  // namespace kora::interchange
