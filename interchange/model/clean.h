#pragma once
// The cleaning step between a reader and the window: finite points inside the
// range, strictly ascending, of equal wavelengths the first in the file kept.
#include <string>

#include "interchange/model/spectrum.h"

namespace kora::interchange {

// Fills `clean`, `dropped`, `reversed`, `sorted` from `read` and the range.
void cleanSpectrum(ImportedSpectrum& spectrum, const ImportOptions& options);

// The drop counts as text: "3 blank pixels or null values, 2 outside the
// range", or "none".
std::string describeDrops(const DropCounts& dropped);

}  // namespace kora::interchange
