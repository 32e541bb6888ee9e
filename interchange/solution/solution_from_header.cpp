/*
 * Builds one WavelengthSolution from a header by trying three forms in a fixed order: COEFF0,
 * multispec attributes, then a CRVAL1 axis. The first form recognised decides, and a fault in it
 * throws instead of moving on to the next. Each builder fills the solution's fields and runs
 * check() before returning it; the multispec and axis builders take their unit from
 * chooseWaveUnit, while SDSS is fixed to Angstrom. Only the axis form can report that there is no
 * solution.
 */
#include "interchange/solution/solution_from_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "interchange/errors/errors.h"
#include "interchange/solution/header_cards.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

// A missing attribute and an empty one both come back as "", which chooseWaveUnit reads as "no
// unit given".
std::string watAttribute(const HeaderKeywords& h, const char* prefix, const std::string& key) {
  return attributeValue(joinedAttribute(h.cards(), prefix), key).value_or("");
}

// SDSS: log10 Angstrom; its CRVAL1/CD1_1 repeat the same values and carry no
// DC-FLAG, so COEFF0 decides.
WavelengthSolution sdssSolution(const HeaderKeywords& h) {
  WavelengthSolution s;
  s.ctype = h.text("CTYPE1");
  s.kind = SolutionKind::SdssLog;
  // The dereference relies on solutionFromHeader having found COEFF0 first. crpix stays unset
  // because the SdssLog form counts from pixel 1.
  s.crval = *h.number("COEFF0");
  const auto step = h.number("COEFF1");
  if (!step)
    throw ToolError(ErrorKind::Content, "it has COEFF0 but no COEFF1");
  s.cdelt = *step;
  s.unit = "Angstrom";
  s.toAngstrom = 1;
  s.description = "SDSS log-linear (COEFF0/COEFF1)";
  s.check();
  return s;
}

WavelengthSolution multispecSolution(const HeaderKeywords& h, int line,
                                     const std::optional<std::string>& waveUnit) {
  WavelengthSolution s;
  s.ctype = h.text("CTYPE1");
  const std::string key = "spec" + std::to_string(line);
  const auto spec = attributeValue(joinedAttribute(h.cards(), "WAT2"), key);
  if (!spec)
    throw ToolError(ErrorKind::Content, "its multispec keywords have no " + key);
  s.kind = SolutionKind::Multispec;
  s.multispec = std::string(textio::trimmed(*spec, " "));
  s.physicalLine = line;
  // These defaults make image and physical pixels equal. Otherwise physical = (pixel - LTV1) /
  // LTM1_1: with LTV1 = -100 and LTM1_1 = 1, image pixel 1 is physical pixel 101.
  s.ltv = h.number("LTV1").value_or(0);
  s.ltm = h.number("LTM1_1").value_or(1);
  const WaveUnit unit =
      chooseWaveUnit(watAttribute(h, "WAT1", "units"), "Angstrom", waveUnit, "the unit");
  s.unit = unit.unit;
  s.toAngstrom = unit.toAngstrom;
  // Must precede the summary: for a dispersion type outside 0 to 2, summarizeMultispec would
  // return an empty form instead of an error.
  s.check();
  s.description = "IRAF multispec " + key + " " + summarizeMultispec(s.multispec).form;
  return s;
}

// IRAF's DC-FLAG: -1 not dispersion-corrected, 0 linear, 1 log-linear; any
// other value (2, non-linear, belongs to multispec) is refused by name.
SolutionKind dcFlagKind(double flag) {
  if (flag == 0 || flag == 1)
    return flag == 1 ? SolutionKind::LogLinear : SolutionKind::Linear;
  if (flag == -1)
    throw ToolError(ErrorKind::Content, "is not dispersion-corrected (DC-FLAG = -1)");
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", flag);
  throw ToolError(ErrorKind::Content, std::string("has DC-FLAG = ") + shown +
                                          ", a wavelength solution we do not read (0 linear, "
                                          "1 log-linear)");
}

// The kind of a CRVAL1 axis, its description and its unit as the header gives
// it.
void classifyAxis(const HeaderKeywords& h, const std::string& stepName, WavelengthSolution& s,
                  std::string& unit, std::string& fallback) {
  // Upper-cased for comparison only; s.ctype keeps the header's spelling for descriptions, errors
  // and written cards.
  const std::string ctype = textio::upper(s.ctype);
  const std::string cunit = h.text("CUNIT1");
  const std::string watUnit = watAttribute(h, "WAT1", "units");
  fallback = "Angstrom";
  unit = cunit.empty() ? watUnit : cunit;
  const std::string linear = "linear (CRVAL1/" + stepName + ")";
  if (h.has("DC-FLAG")) {
    // IRAF's flag holds over CTYPE1, which it may set to PIXEL or LINEAR.
    s.kind = dcFlagKind(*h.number("DC-FLAG"));
    s.description = s.kind == SolutionKind::LogLinear
                        ? "log-linear (CRVAL1/" + stepName + ", DC-FLAG=1)"
                        : linear;
  } else if (ctype == "WAVE-LOG" || ctype == "AWAV-LOG" || ctype == "WAVE" || ctype == "AWAV") {
    // Length tells the two apart: "WAVE" and "AWAV" have 4 characters, the -LOG names 8.
    s.kind = ctype.size() > 4 ? SolutionKind::WcsWaveLog : SolutionKind::WcsWave;
    s.description = s.ctype + " (CRVAL1/" + stepName + ")";
    // A WCS axis ignores the WAT1 unit, so without CUNIT1 or --wave-unit it is in metres.
    unit = cunit;
    fallback = "m";
  } else if (ctype.empty() || ctype == "LINEAR" || ctype == "WAVELENGTH" || ctype == "LAMBDA") {
    s.kind = SolutionKind::Linear;
    s.description = linear;
  } else {
    throw ToolError(ErrorKind::Content, "its axis 1 is " + s.ctype + ", not wavelength");
  }
}

std::optional<WavelengthSolution> axisSolution(const HeaderKeywords& h,
                                               const std::optional<std::string>& waveUnit) {
  WavelengthSolution s;
  s.ctype = h.text("CTYPE1");
  const auto crval = h.number("CRVAL1");
  // CD1_1 is the whole step, while CDELT1 still needs its PC1_1 factor: CDELT1 = 2 with PC1_1 =
  // 0.5 steps by 1.
  auto step = h.number("CD1_1");
  if (!step) {
    step = h.number("CDELT1");
    if (step)
      *step *= h.number("PC1_1").value_or(1);
  }
  // Returns before classifyAxis, so an image without these keywords gives an empty result, not a
  // complaint about its CTYPE1.
  if (!crval || !step)
    return std::nullopt;
  s.crval = *crval;
  s.cdelt = *step;
  // The FITS standard's default reference pixel is 0, and we say so.
  const auto crpix = h.number("CRPIX1");
  s.crpix = crpix.value_or(0);
  std::string unit, fallback;
  classifyAxis(h, h.has("CD1_1") ? "CD1_1" : "CDELT1", s, unit, fallback);
  if (!crpix)
    s.description += ", CRPIX1 missing, taken as 0";
  const WaveUnit chosen = chooseWaveUnit(unit, fallback, waveUnit, "the unit");
  s.unit = chosen.unit;
  s.toAngstrom = chosen.toAngstrom;
  s.check();
  return s;
}

}  // namespace

bool HeaderKeywords::has(const std::string& key) const {
  const Cards& all = cards();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& c) { return cardKey(c) == key; });
}

WaveUnit chooseWaveUnit(const std::string& given, const std::string& fallback,
                        const std::optional<std::string>& asked, const std::string& owner) {
  WaveUnit chosen;
  if (given.empty()) {
    chosen.unit = asked.value_or(fallback);
  } else if (angstromPerUnit(given) == 0 && asked) {
    chosen.unit = *asked;
  } else {
    // Also reached by an unknown unit when nothing was asked, so that the error below names the
    // file's own unit.
    chosen.unit = given;
  }
  chosen.toAngstrom = angstromPerUnit(chosen.unit);
  if (chosen.toAngstrom == 0) {
    throw ToolError(ErrorKind::Content, owner + " '" + chosen.unit + "' is not one we know",
                    "give --wave-unit");
  }
  return chosen;
}

bool isMultispec(const HeaderKeywords& header) {
  return watAttribute(header, "WAT0", "system") == "multispec";
}

std::int64_t multispecRow(const HeaderKeywords& header, int line) {
  const double logical =
      header.number("LTM2_2").value_or(1) * line + header.number("LTV2").value_or(0);
  return static_cast<std::int64_t>(std::llround(logical));
}

int multispecLineOf1d(const HeaderKeywords& header, int line) {
  const std::string wat2 = joinedAttribute(header.cards(), "WAT2");
  if (line != 1 || attributeValue(wat2, "spec1"))
    return line;
  for (const auto& key : attributeNames(wat2)) {
    // Accepts "spec" plus one to five digits, which keeps std::stoi within int; the first such key
    // wins, so a lone spec7 gives 7.
    if (key.size() > 4 && key.size() < 10 && key.compare(0, 4, "spec") == 0 &&
        key.find_first_not_of("0123456789", 4) == std::string::npos) {
      return std::stoi(key.substr(4));
    }
  }
  return line;
}

std::optional<WavelengthSolution> solutionFromHeader(const HeaderKeywords& header, int line,
                                                     const std::optional<std::string>& waveUnit) {
  if (header.has("COEFF0"))
    return sdssSolution(header);
  // Tested before the axis form, which would refuse a CTYPE1 of MULTISPE.
  if (isMultispec(header))
    return multispecSolution(header, line, waveUnit);
  return axisSolution(header, waveUnit);
}

}  // namespace kora::interchange
