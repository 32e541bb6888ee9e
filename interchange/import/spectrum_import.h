#pragma once
// Any spectrum file in: FITS (1-D images, image rows, tables, also
// gzip-compressed) or text, recognised by content and read by the reader
// that claims it, then cleaned for the window.
#include <optional>
#include <string>

#include "interchange/model/clean.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

// Reads `path` and fills the point sets `kept` names. Throws ToolError, also
// when no point is left after cleaning.
ImportedSpectrum importSpectrum(const std::string& path, const ImportOptions& options,
                                KeptPoints kept = KeptPoints::Both);

// Whether importSpectrum would read `path` as FITS (its first bytes, through
// gzip when compressed), without reading it whole; nullopt when it cannot be
// opened or read.
std::optional<bool> holdsFits(const std::string& path);

}  // namespace kora::interchange
