#pragma once
// Anchors: the points a continuum passes through exactly. Each has a
// wavelength; its height is given (from an anchor file) or measured on the
// spectrum; its error is known or not.
#include <limits>
#include <string>
#include <vector>

namespace kora::interchange {

struct Anchor {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  double wavelength = 0;  // Angstrom
  double height = kNone;  // flux; NaN until measured
  double error = kNone;   // 1-sigma of the height; NaN when not known
  bool measured = false;  // the height is measured on each input
  long line = 0;          // where it stands in its file (0: not from a file)
  bool row = false;       // `line` is a row of a FITS table, not a line of text
};

// Where an anchor stands in its file, for a message: "line N" or "row N".
inline std::string anchorPlace(const Anchor& a) {
  return (a.row ? "row " : "line ") + std::to_string(a.line);
}

using Anchors = std::vector<Anchor>;

}  // namespace kora::interchange
