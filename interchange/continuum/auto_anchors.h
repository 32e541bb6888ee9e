#pragma once
// Anchors placed on a spectrum's continuum without a hand: on its upper
// envelope, where the flux is free of absorption lines, emission lines and
// spikes.
//
// The range is cut, in x = ln(wavelength), into equal steps of width W; an
// anchor stands at each step's edge (the first and the last at the ends of
// the range) and sees the points within W/2 of it. Each anchor starts at a
// high quantile of its points' lightly smoothed flux. Then, four times: the
// curve through the anchors (Akima's spline, straight lines while they are
// fewer than five), each point's residual r = flux - curve, and each
// anchor's offset d from the curve found by
//   d = mean(r over d - sigma <= r < d + 3 sigma) - b sigma,
// repeated until it settles: a mean shift toward the upper mode of the
// residuals. Points more than one sigma below (absorption) and three above
// (emission lines, cosmic-ray spikes) are left out, and b = 0.2830, the
// mean of a normal variable kept between -1 and +3, takes out the bias the
// uneven cut gives noise alone. On the first pass the shift also starts
// from the residuals' median, and that mode is taken when it holds more than
// twice the points: an emission line that fills part of a window does not
// hold the anchor up. Each window is judged in four parts, each with its
// own d; the parts within 2 of their errors of the second highest are
// averaged by their points, so a quarter of a window in a line's wing (or
// on an emission line) is left out. The height is the curve's plus d; its
// error 1.42 sigma sqrt(0.840 / n), n points kept (the spread of this
// estimate on normal noise, 0.840 the share of noise it keeps). The first
// and the last anchor stand at the edge of their windows: a straight line
// through their residuals carries d to them. sigma is the RMS of the
// points' errors in the window, or without an error column the DER_SNR
// noise of its flux.
//
// Between the passes, an anchor that stands out from its neighbours is
// taken out: a window filled by a broad wing, a band or an emission line.
// The anchors' large shape (a robust cubic over the range) is set aside,
// then each is set against a robust local line through its 8 nearest
// others (LOWESS: tricube weights by distance, bisquare by residual); it is
// out when it misses by more than 3 of its and their errors and 3 robust
// spreads of all the misses. Five anchors are always kept.
//
// Last, the heights become the smoothing spline through them (Reinsch's,
// in ln(wavelength)) whose misfit, in their errors squared, sums to the
// number of anchors: what they show beyond their errors stays, their noise
// is smoothed.
//
// W defaults to a twelfth of the range, at most 0.05 (250 Angstrom at 5000),
// so that a hydrogen line's wings leave most windows some continuum; or
// `scale` Angstrom at the middle of the range. Each window keeps at least 16
// points (fewer anchors on a short spectrum, down to one), and there are at
// most kMaxAnchors. The anchors' heights are given, not measured: saved and
// given to --anchors again, they make the same continuum.
#include "interchange/continuum/anchors.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

struct AutoAnchorOptions {
  double scale = 0;  // Angstrom between anchors at the middle of the range; 0: from the spectrum
};

// ToolError when the spectrum has no point with a finite wavelength and flux.
Anchors placeAnchors(const SpectrumPoints& spectrum, const AutoAnchorOptions& options);

}  // namespace kora::interchange
