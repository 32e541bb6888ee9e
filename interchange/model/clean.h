#pragma once
// The cleaning step between a reader and the window: finite points inside the
// range, strictly ascending, of equal wavelengths the first in the file kept.
#include <string>

#include "interchange/model/spectrum.h"

namespace kora::interchange {

// Which point sets a caller keeps: the window's file needs only `clean`, the
// normalising step only `read`. What is not kept is left empty (`read` given
// up for `clean`, `clean` never made), so that a long spectrum is not held
// twice.
enum class KeptPoints { Both, Read, Clean };

// Fills `clean`, `dropped`, `reversed`, `sorted` from `read` and the range, as
// `kept` asks, and returns the number of clean points (also when `clean` is
// not kept; its drop count of repeated wavelengths is then not counted).
std::size_t cleanSpectrum(ImportedSpectrum& spectrum, const ImportOptions& options,
                          KeptPoints kept = KeptPoints::Both);

// The drop counts as text: "3 blank pixels or null values, 2 outside the
// range", or "none".
std::string describeDrops(const DropCounts& dropped);

}  // namespace kora::interchange
