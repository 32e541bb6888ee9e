#pragma once
// Spectra as FITS: 1-D images with a wavelength solution, rows of 2-D and
// IRAF 3-D images, binary and ASCII tables (one row a point, or one row
// holding the whole spectrum in vector columns).
#include <string>

#include "interchange/fits_file.h"
#include "interchange/spectrum_import.h"

namespace kora::interchange {

// Reads the chosen (or the first usable) HDU of `file` into `spectrum.read`
// and what was read. `name` is used in messages. Throws ImportError.
void readFitsSpectrum(FitsFile& file, const std::string& name, const ImportOptions& options,
                      ImportedSpectrum& spectrum);

}  // namespace kora::interchange
