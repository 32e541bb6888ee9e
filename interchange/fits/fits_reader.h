#pragma once
// Spectra as FITS: the HDU asked for, or the first that holds a spectrum (a
// 1-D image with a wavelength solution, a row of a 2-D or IRAF 3-D image, a
// binary or ASCII table).
#include "interchange/fits/fits_file.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

// Reads the HDU into `spectrum.read` and says what was read. Throws ToolError
// (FitsError for cfitsio's own failures); the caller names the file.
void readFitsSpectrum(FitsFile& file, const ImportOptions& options, ImportedSpectrum& spectrum);

}  // namespace kora::interchange
