#pragma once
// Spectra as text: any line end (LF, CR LF, CR), comment lines (# ! ; %), an
// optional header line of column names (a first line whose columns read hold
// no number), "." as decimal point, E and Fortran D exponents, two or more
// columns. One separator a file, decided from its first data line: commas, or
// semicolons, or blanks and tabs. A UTF-8 byte-order mark first is skipped;
// a Ctrl-Z ends the text, as in the window's files.
#include <string>
#include <string_view>

#include "interchange/model/spectrum.h"

namespace kora::interchange {

// Reads text bytes into `spectrum.read` (wavelengths converted with the unit
// from --wave-unit, Angstrom by default) and the column names. Throws
// ToolError; the caller names the file.
void readTextSpectrum(std::string_view bytes, const ImportOptions& options,
                      ImportedSpectrum& spectrum);

}  // namespace kora::interchange
