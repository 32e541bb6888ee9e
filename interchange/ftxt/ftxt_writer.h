#pragma once
// The spectrum file exactly as the window reads it: one "wavelength flux"
// line a point, CR LF after every line, each number the shortest text that
// reads back to the same double in the window's number grammar.
#include <string>

#include "interchange/model/spectrum.h"

namespace kora::interchange {

// The shortest text of `value` that the window's number grammar reads back
// to the same double.
std::string shortestNumber(double value);

// The whole file's bytes.
std::string formatFTxt(const SpectrumPoints& points);

}  // namespace kora::interchange
