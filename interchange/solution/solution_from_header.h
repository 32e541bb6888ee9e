#pragma once
// A wavelength solution read from an image's header: SDSS's COEFF0/COEFF1,
// IRAF multispec attributes, IRAF's DC-FLAG forms, the WCS WAVE and WAVE-LOG
// axes and the plain linear CRVAL1/CDELT1 (or CD1_1) form. Also the IRAF
// rules that map a physical line to an image row.
#include <cstdint>
#include <optional>
#include <string>

#include "interchange/solution/wavelength_solution.h"

namespace kora::interchange {

// A header's keywords, as the reader of the file gives them.
class HeaderKeywords {
 public:
  virtual ~HeaderKeywords() = default;
  virtual const Cards& cards() const = 0;
  // A keyword's value as a number; empty when the keyword is absent. Throws
  // when it is present but not a number.
  virtual std::optional<double> number(const std::string& key) const = 0;
  // A keyword's string value without its surrounding blanks; empty when absent.
  virtual std::string text(const std::string& key) const = 0;
  bool has(const std::string& key) const;
};

// The unit of a wavelength axis and its factor to Angstrom: the file's unit
// when we know it; --wave-unit (`asked`) when the file gives none or one we do
// not know; `fallback` when neither. Throws ToolError when the unit chosen is
// not one we know, naming it as `owner` ("the unit", "the wavelength
// column's unit") and advising --wave-unit.
struct WaveUnit {
  std::string unit;
  double toAngstrom = 1;
};
WaveUnit chooseWaveUnit(const std::string& given, const std::string& fallback,
                        const std::optional<std::string>& asked, const std::string& owner);

// Whether the header holds IRAF multispec attributes.
bool isMultispec(const HeaderKeywords& header);

// The image row (1-based) of multispec physical line `line` (LTV2, LTM2_2).
std::int64_t multispecRow(const HeaderKeywords& header, int line);

// The physical line a 1-D multispec image was cut from, when its only
// attribute is not spec1; otherwise `line`.
int multispecLineOf1d(const HeaderKeywords& header, int line);

// The solution of physical line `line` (the row, for other forms), or empty
// when the header has none. Throws ToolError for a solution present but
// unusable.
std::optional<WavelengthSolution> solutionFromHeader(const HeaderKeywords& header, int line,
                                                     const std::optional<std::string>& waveUnit);

}  // namespace kora::interchange
