#pragma once
// Wavelength solutions of FITS images: the pixel-to-wavelength rule of one
// image row, evaluated per pixel, checked, moved for a cut, and written back as
// the header cards of a 1-D image. Reading one from a header is in
// solution_from_header.h.
#include <cstdint>
#include <string>
#include <vector>

namespace kora::interchange {

// A header as raw 80-character cards, in order.
using Cards = std::vector<std::string>;

enum class SolutionKind {
  Linear,      // CRVAL1 + (p - CRPIX1) * CDELT1 (or CD1_1)
  LogLinear,   // 10^(CRVAL1 + (p - CRPIX1) * CDELT1), IRAF's DC-FLAG = 1
  SdssLog,     // 10^(COEFF0 + COEFF1 * (p - 1))
  WcsWave,     // CTYPE1 WAVE/AWAV: linear in the given unit
  WcsWaveLog,  // CTYPE1 WAVE-LOG/AWAV-LOG: CRVAL1 * exp(CDELT1 * (p - CRPIX1) / CRVAL1)
  Multispec,   // IRAF multispec, one physical line's specN attribute
};

// The solution of one image row, as plain data. Pixels p are 1-based along
// the row. Wavelengths come out in Angstrom (`toAngstrom` applied).
struct WavelengthSolution {
  SolutionKind kind = SolutionKind::Linear;
  double crval = 0;  // CRVAL1 (or COEFF0)
  double cdelt = 1;  // CDELT1 / CD1_1 (or COEFF1)
  double crpix = 1;  // CRPIX1 (a header without one: 0)
  // IRAF multispec: the specN text of the chosen line, its physical line
  // number, and the logical-to-physical pixel mapping p_phys = (p - ltv) / ltm.
  std::string multispec;
  int physicalLine = 0;
  double ltv = 0;
  double ltm = 1;
  // The unit as the file spells it (CUNIT1 or WAT units=), empty when none,
  // and the factor taking it to Angstrom.
  std::string unit;
  double toAngstrom = 1;
  // What a summary says: "linear (CRVAL1/CDELT1)", "IRAF multispec spec3, Chebyshev", ...
  std::string description;

  // CTYPE1 as the file gives it (WcsWave, WcsWaveLog: "WAVE", "AWAV-LOG", ...).
  std::string ctype;

  // The wavelength in Angstrom of 1-based pixel `pixel` of the row.
  double wavelength(double pixel) const;
  // Pixels first..first+count-1 at once (multispec parsed once).
  std::vector<double> wavelengths(std::int64_t first, std::int64_t count) const;
  // Throws ToolError (a content error) saying what makes the solution unusable (a zero
  // step, a multispec attribute that does not parse, ...).
  void check() const;
  // Header cards that give a 1-D image holding this row's pixels 1..n the
  // same wavelengths (the row expressed as row 1). A 1-D image that starts
  // at the row's pixel k instead needs CRPIX1 lowered by k - 1 (multispec:
  // LTV1 lowered by k - 1).
  Cards cards() const;
  // The same wavelengths with the row's pixel `first` as pixel 1, for an
  // output that starts there.
  WavelengthSolution movedTo(std::int64_t first) const;
  // How many of a row's `length` pixels hold the spectrum: a multispec
  // attribute's valid count leaves the rest as padding.
  std::int64_t validPixels(std::int64_t length) const;
};

// What a multispec specN attribute says about itself: its valid pixel count
// (nw) and its form ("linear", "log-linear", "Chebyshev", "Legendre", "cubic
// spline", "linear spline", "pixel array", "sampled array"). Throws ToolError
// when it does not parse.
struct MultispecSummary {
  double pixelCount = 0;
  std::string form;
};
MultispecSummary summarizeMultispec(const std::string& spec);

// Angstrom per unit for a unit as files spell it ("Angstrom", "ANGSTROMS",
// "A", "nm", "um", "micron", "m", any case); 0 for a unit we do not know.
double angstromPerUnit(const std::string& unit);

}  // namespace kora::interchange
