#pragma once
// Spectra as text: any line end (LF, CR LF, CR), comment lines (# ! ; %), an
// optional header line of column names, "." as decimal point, E and Fortran D
// exponents, two or more columns. One separator a file, decided from its first
// data line: commas, or semicolons, or blanks and tabs.
#include <string>
#include <string_view>

#include "interchange/spectrum_import.h"

namespace kora::interchange {

// Reads text bytes into `spectrum.read` (wavelengths converted with the unit
// from --wave-unit, Angstrom by default) and the column names. `name` is used
// in messages. Throws ImportError.
void readTextSpectrum(std::string_view bytes, const std::string& name, const ImportOptions& options,
                      ImportedSpectrum& spectrum);

}  // namespace kora::interchange
