/*
 * Builds the one continuum an input is divided by and keeps it with what the output headers need
 * to say about it. Three builders fill a RunContinuum, from coefficients, anchors or an iterative
 * fit, and leave the usable form in `model`. continuumRecord then reads the same struct to
 * describe it.
 */
#include "interchange/normalising/run_continuum.h"

#include <cmath>
#include <limits>

#include "interchange/continuum/anchor_heights.h"
#include "interchange/fits/fits_file.h"

namespace kora::interchange {

void useCoefficients(RunContinuum& continuum, const fit::FitCoefficients& coefficients) {
  continuum.coefficients = coefficients;
  continuum.model = polynomialContinuum(coefficients);
}

void passThroughAnchors(RunContinuum& continuum, const SpectrumPoints& points,
                        int pointsPerAnchor) {
  // Heights come first because the curve is built from them. The lambdas below hold a reference to
  // the curve inside `continuum`, so it must stay in place, and not be emplaced again, while the
  // model is in use.
  measureHeights(points, continuum.anchors, pointsPerAnchor);
  continuum.curve.emplace(continuum.anchors);
  const AnchorCurve& curve = *continuum.curve;
  continuum.model.value = [&curve](double w) { return curve(w); };
  continuum.model.error = {};
  if (curve.hasError())
    continuum.model.error = [&curve](double w) { return curve.error(w); };
}

void fitWithRejection(RunContinuum& continuum, const SpectrumPoints& points,
                      const ImportOptions& options, const IterativeOptions& fit) {
  const std::vector<std::size_t> normalised = pointsInRange(points, options);
  std::vector<double> flux(normalised.size());
  for (std::size_t k = 0; k < normalised.size(); ++k) {
    const std::size_t i = normalised[k];
    const bool finite = std::isfinite(points.wavelength[i]) && std::isfinite(points.flux[i]) &&
                        (points.error.empty() || std::isfinite(points.error[i]));
    // An unusable point becomes NaN instead of being dropped: the fit runs against the index, so
    // removing one would shift all later points and break the match with atPoints.
    flux[k] = finite ? points.flux[i] : std::numeric_limits<double>::quiet_NaN();
  }
  IterativeFit result = fitIterative(flux, fit);
  IterativeRecord& record = continuum.iterative.emplace();
  record.options = fit;
  record.passes = result.passes;
  // For 4000 points with 10 absent and 3678 used, fitted is 3990 and rejected is 312.
  record.fitted = flux.size() - result.absent;
  record.rejected = record.fitted - result.used;
  continuum.rejected = std::move(result.rejected);
  continuum.model = ContinuumModel();
  continuum.model.atPoints = std::move(result.continuum);
  // A fit through every one of its points leaves no scatter to tell the error by.
  if (result.used > static_cast<std::size_t>(result.coefficients))
    continuum.model.errorAtPoints = std::move(result.error);
}

ContinuumRecord continuumRecord(const RunContinuum& continuum) {
  if (continuum.iterative)
    return ContinuumRecord(*continuum.iterative);
  if (continuum.coefficients)
    return ContinuumRecord(*continuum.coefficients);
  // The curve gives coefficients when it is a polynomial, else none. The record points at
  // continuum.anchors, so `continuum` must outlive it.
  ContinuumRecord record(continuum.curve ? continuum.curve->coefficients() : std::nullopt,
                         continuum.anchors);
  record.placedBy = continuum.placedBy;
  return record;
}

void writeNormalisedFitsTo(int descriptor, const std::string& name,
                           const NormalisedSpectrum& spectrum, const ImportedSpectrum& input,
                           const ContinuumRecord& continuum) {
  FitsFile file = FitsFile::createOnDescriptor(name, descriptor);
  writeNormalisedFits(file, spectrum, input, continuum);
  file.close();
}

}  // namespace kora::interchange
