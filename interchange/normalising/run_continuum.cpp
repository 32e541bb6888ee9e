#include "interchange/normalising/run_continuum.h"

#include "interchange/continuum/anchor_heights.h"
#include "interchange/fits/fits_file.h"

namespace kora::interchange {

void useCoefficients(RunContinuum& continuum, const fit::FitCoefficients& coefficients) {
  continuum.coefficients = coefficients;
  continuum.model = polynomialContinuum(coefficients);
}

void passThroughAnchors(RunContinuum& continuum, const SpectrumPoints& points,
                        int pointsPerAnchor) {
  measureHeights(points, continuum.anchors, pointsPerAnchor);
  continuum.curve.emplace(continuum.anchors);
  const AnchorCurve& curve = *continuum.curve;
  continuum.model.value = [&curve](double w) { return curve(w); };
  continuum.model.error = {};
  if (curve.hasError())
    continuum.model.error = [&curve](double w) { return curve.error(w); };
}

ContinuumRecord continuumRecord(const RunContinuum& continuum) {
  if (continuum.coefficients)
    return ContinuumRecord(*continuum.coefficients);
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
