#pragma once
// The normalised spectrum written out: as text, or as FITS through the cfitsio
// wrapper. Both give the file's complete bytes; the caller writes them through
// a temporary file.
#include <string>

#include "fit/coefficients.h"
#include "interchange/model/spectrum.h"
#include "interchange/normalising/normalise.h"

namespace kora::interchange {

// Where a normalised spectrum goes by default: beside its input, the input's
// name without ".gz" (any case) and without its last extension, then
// ".norm.fits" or ".norm.txt".
std::string normalisedOutputName(std::string input, bool fits);

// A "#" header naming the input, the four coefficients and the columns, then
// one LF-ended line a point that was not set aside: wavelength (Angstrom),
// normalised flux, continuum, and the normalised error when there is one; each
// number the shortest text that reads back to the same double.
std::string formatNormalisedText(const NormalisedSpectrum& spectrum, const std::string& inputName,
                                 const fit::FitCoefficients& coefficients);

// An image row in: the primary HDU is a 1-D image (BITPIX -64) of the
// normalised flux, NaN where set aside, with the row's wavelength solution
// re-expressed for the pixels written, then a binary table NORMALISED with
// WAVELENGTH (Angstrom), FLUX, CONTINUUM (and ERROR). A table or text in: an
// empty primary HDU and the table NORMALISED with the input's wavelength
// column (its name and unit when it holds Angstrom; else WAVELENGTH in
// Angstrom), FLUX, CONTINUUM (and ERROR). Every HDU carries KORA_A..KORA_D and
// a HISTORY card.
std::string formatNormalisedFits(const NormalisedSpectrum& spectrum, const ImportedSpectrum& input,
                                 const fit::FitCoefficients& coefficients);

}  // namespace kora::interchange
