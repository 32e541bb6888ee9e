#pragma once
// A spectrum longer than the window's table binned down for it.
#include <cstddef>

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

}  // namespace kora::interchange
