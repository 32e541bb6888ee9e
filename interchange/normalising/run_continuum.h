#pragma once
// The continuum one input is divided by, as kora-normalise builds it: the
// coefficient file's polynomial, the curve through the anchors, their
// heights measured on the input, or a fit to the input with iterative
// rejection.
#include <optional>
#include <string>
#include <vector>

#include "fit/coefficients.h"
#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchors.h"
#include "interchange/continuum/iterative_fit.h"
#include "interchange/normalising/normalise.h"
#include "interchange/normalising/normalised_writers.h"

namespace kora::interchange {

// The continuum is in `model`, which may refer to `curve`: the struct is
// neither copied nor moved once it holds one.
struct RunContinuum {
  RunContinuum() = default;
  RunContinuum(const RunContinuum&) = delete;
  RunContinuum& operator=(const RunContinuum&) = delete;

  std::optional<fit::FitCoefficients> coefficients;  // read from the file
  Anchors anchors;
  std::string placedBy;  // how kora placed the anchors ("AUTO"); empty: from a file
  std::optional<AnchorCurve> curve;
  std::optional<IterativeRecord> iterative;
  std::vector<char> rejected;  // the iterative fit's: 1 for a point out of it
  ContinuumModel model;
};

// The coefficient file's polynomial.
void useCoefficients(RunContinuum& continuum, const fit::FitCoefficients& coefficients);
// The curve through the anchors, their missing heights measured on `points`
// (the median of `pointsPerAnchor` points each); ToolError when they cannot
// be.
void passThroughAnchors(RunContinuum& continuum, const SpectrumPoints& points, int pointsPerAnchor);
// The continuum fitted to the flux of the points that `options` normalises
// (see pointsInRange), against their index, with iterative rejection
// (fitIterative); a point set aside for a wavelength, flux or error that is
// not finite is in no fit. Its error is known when the final fit has more
// points than coefficients. ToolError when the fit cannot be made.
void fitWithRejection(RunContinuum& continuum, const SpectrumPoints& points,
                      const ImportOptions& options, const IterativeOptions& fit);
// What the continuum was, for the outputs' headers.
ContinuumRecord continuumRecord(const RunContinuum& continuum);

// The normalised spectrum written as FITS (see writeNormalisedFits) into
// `descriptor`, a new empty file open for reading and writing, named `name`
// in messages; the file is complete when this returns.
void writeNormalisedFitsTo(int descriptor, const std::string& name,
                           const NormalisedSpectrum& spectrum, const ImportedSpectrum& input,
                           const ContinuumRecord& continuum);

}  // namespace kora::interchange
