#pragma once
// Anchor heights measured on a spectrum: the median flux of the N points
// nearest the anchor (the nearest point, on a tie the shorter wavelength, and
// (N-1)/2 on each side of it, fewer at an end), points whose wavelength or
// flux is not finite left out. Its error: k_N sigma / sqrt(N), sigma the RMS
// of the points' errors, or without an error column the noise of the 101
// points around it by the DER_SNR estimator (Stoehr et al. 2008); k_N the
// exact factor of the median of N normal values.
#include <cstddef>
#include <string>

#include "interchange/continuum/anchors.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

inline constexpr int kDefaultAnchorPoints = 7;
inline constexpr int kMaxAnchorPoints = 1001;
inline constexpr std::size_t kNoisePoints = 101;

// Sets height and error of every anchor marked measured. An anchor outside
// the finite points' wavelengths is a ToolError naming it and the span.
void measureHeights(const SpectrumPoints& spectrum, Anchors& anchors, int pointsPerAnchor);

// sqrt(N) times the standard deviation of the median of N independent
// standard normal values (the mean of the middle two for an even N): 1, 1,
// 1.1602, 1.0922, ... toward sqrt(pi/2); N from 1 to kMaxAnchorPoints.
double medianErrorFactor(std::size_t n);

// The DER_SNR noise of fluxes in order of wavelength:
// 1.482602 / sqrt(6) * median |2 f_i - f_(i-2) - f_(i+2)|; NaN for fewer than
// five values.
double derSnrNoise(const double* flux, std::size_t count);

}  // namespace kora::interchange
