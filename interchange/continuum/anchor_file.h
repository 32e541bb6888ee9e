#pragma once
// The anchor file: text, one anchor a line, `wavelength [height [error]]`,
// wavelength in Angstrom, numbers in the C locale; `#` starts a comment,
// blank lines are ignored, lines end in LF, CR LF or CR. 1 to 100 000
// anchors, wavelengths strictly increasing and no two at one x = wavelength /
// 1000 once rounded to double. An anchor without a height is measured on
// each input.
#include <string>
#include <string_view>

#include "interchange/continuum/anchors.h"

namespace kora::interchange {

inline constexpr std::size_t kMaxAnchors = 100'000;

// The anchors in the file at `path`: an anchor file, or a normalised FITS
// file whose ANCHORS table holds them (its given heights kept, its measured
// ones to be measured again). ToolError for a file that cannot be read.
Anchors readAnchorFile(const std::string& path);

// The anchors in the ANCHORS table of a normalised FITS file's bytes:
// WAVELENGTH (Angstrom), HEIGHT, ERROR (NaN: none) and MEASURED. A given
// anchor (F) keeps its height and error; a measured one (T) is to be
// measured again, its height and error cleared. Anchor::line is its row.
// A ToolError names `name`, and the row for a value that is not an anchor's.
Anchors readAnchorTable(const std::string& bytes, const std::string& name);

// The anchors in `text`; a ToolError names `name`, the line and its text for
// anything else.
Anchors parseAnchorText(std::string_view text, const std::string& name);

// Wavelengths strictly increasing, distinct in x, 1 to kMaxAnchors of them;
// a ToolError names `name` and where the anchors stand (anchorPlace)
// otherwise.
void checkAnchorOrder(const Anchors& anchors, const std::string& name);

// The anchors used, to edit and run again: a header comment naming the input
// and the rule, then `wavelength height [error]` a line, a comment after
// each measured one.
std::string anchorFileText(const Anchors& anchors, const std::string& input, int pointsPerAnchor);

}  // namespace kora::interchange
