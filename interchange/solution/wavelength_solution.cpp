#include "interchange/solution/wavelength_solution.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "interchange/errors/errors.h"
#include "interchange/solution/header_cards.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

ToolError contentError(const std::string& what) {
  return ToolError(ErrorKind::Content, what);
}

// Far beyond any dispersion fit; bounds the work a hostile header can ask for.
constexpr double kMaxPolynomialOrder = 1000;

// The numeric fields of a multispec specN attribute.
struct MultispecFunction {
  double weight = 1, offset = 0;
  int type = 0;
  std::vector<double> fields;  // parameters and coefficients
};

struct MultispecSpec {
  int dtype = 0;
  double w1 = 0, dw = 0, nw = 0, z = 0;
  std::vector<MultispecFunction> functions;
};

// Shortest round-trip text, with the upper-case exponent that a FITS header
// requires ("5.5E-07"; fitsverify refuses "5.5e-07").
std::string number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == 'e')
      c = 'E';
  }
  return text;
}

std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i > start)
      fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

double fieldValue(const std::string& field, const std::string& what) {
  // IRAF may write Fortran-style exponents.
  const auto value = textio::parseDecimal(field);
  if (!value || !std::isfinite(*value))
    throw contentError("the " + what + " '" + field + "' is not a number");
  return *value;
}

// The fields of a multispec attribute handed out one at a time. Count fields
// are checked against what is left, so a hostile count cannot make us reserve
// or read beyond the attribute.
class FieldCursor {
 public:
  FieldCursor(const std::vector<std::string>& fields, std::size_t at) : fields_(fields), at_(at) {}
  bool done() const { return at_ >= fields_.size(); }
  double take(const char* what) {
    if (done())
      throw contentError(std::string("its dispersion function ends before its ") + what);
    return fieldValue(fields_[at_++], what);
  }
  std::size_t count(double value, const char* what) const {
    if (!(value >= 0) || value != std::floor(value) ||
        value > static_cast<double>(fields_.size() - at_)) {
      throw contentError(std::string("its dispersion function's ") + what + " is wrong");
    }
    return static_cast<std::size_t>(value);
  }

 private:
  const std::vector<std::string>& fields_;
  std::size_t at_;
};

// One dispersion function: weight, zero point, type, then the type's own
// parameters and coefficients.
MultispecFunction parseFunction(FieldCursor& in) {
  MultispecFunction function;
  function.weight = in.take("weight");
  function.offset = in.take("zero point");
  const double type = in.take("function type");
  function.type = type >= 1 && type <= 6 ? static_cast<int>(type) : 0;
  std::size_t n = 0;
  switch (function.type) {
    case 1:  // Chebyshev, Legendre: order pmin pmax c1..c_order
    case 2: {
      const double order = in.take("order");
      const double pmin = in.take("pmin"), pmax = in.take("pmax");
      if (!(order >= 1) || order > kMaxPolynomialOrder || pmax == pmin)
        throw contentError("its polynomial has no order or an empty pixel range");
      function.fields = {order, pmin, pmax};
      n = in.count(order, "order");
      break;
    }
    case 3:    // cubic spline: npieces pmin pmax c(npieces+3)
    case 4: {  // linear spline: npieces pmin pmax c(npieces+1)
      const double pieces = in.take("piece count");
      const double pmin = in.take("pmin"), pmax = in.take("pmax");
      if (!(pieces >= 1) || pmax == pmin)
        throw contentError("its spline has no pieces or an empty pixel range");
      function.fields = {pieces, pmin, pmax};
      n = in.count(pieces + (function.type == 3 ? 3 : 1), "piece count");
      break;
    }
    case 5: {  // pixel array: ncoords c1..c_ncoords
      const double coords = in.take("coordinate count");
      if (!(coords >= 2))
        throw contentError("its pixel array has fewer than 2 values");
      function.fields = {coords};
      n = in.count(coords, "coordinate count");
      break;
    }
    case 6: {  // sampled array: ncoords dummy (p, w) pairs
      const double coords = in.take("coordinate count");
      in.take("interpolation type");
      if (!(coords >= 2))
        throw contentError("its sampled array has fewer than 2 pairs");
      function.fields = {coords};
      n = in.count(2 * coords, "coordinate count");
      break;
    }
    default:
      throw contentError("its dispersion function type " + number(type) + " is not one we know");
  }
  for (std::size_t k = 0; k < n; ++k)
    function.fields.push_back(in.take("coefficient"));
  return function;
}

MultispecSpec parseMultispec(const std::string& text) {
  const auto fields = splitFields(text);
  if (fields.size() < 9) {
    throw contentError("its multispec attribute has " + std::to_string(fields.size()) +
                       " fields, fewer than the 9 it needs");
  }
  MultispecSpec spec;
  const double dtype = fieldValue(fields[2], "dispersion type");
  // Small codes only: a double beyond an int must not be converted.
  spec.dtype = dtype >= -1 && dtype <= 2 ? static_cast<int>(dtype) : -2;
  spec.w1 = fieldValue(fields[3], "first wavelength");
  spec.dw = fieldValue(fields[4], "wavelength step");
  spec.nw = fieldValue(fields[5], "pixel count");
  spec.z = fieldValue(fields[6], "doppler factor");
  if (spec.z <= -1)
    throw contentError("its doppler factor is -1 or less");
  if (spec.dtype != 2)
    return spec;
  FieldCursor cursor(fields, 9);
  while (!cursor.done())
    spec.functions.push_back(parseFunction(cursor));
  if (spec.functions.empty())
    throw contentError("its nonlinear dispersion has no function");
  return spec;
}

// One dispersion function W(p) at physical pixel p; `f.fields` as parsed.
// One case a dispersion form, each a few lines: longer than most, kept whole so
// that the six forms read side by side.
double evaluateFunction(const MultispecFunction& f, double p) {
  const auto& v = f.fields;
  switch (f.type) {
    case 1:
    case 2: {
      const auto order = static_cast<std::size_t>(v[0]);
      const double n = (2 * p - (v[2] + v[1])) / (v[2] - v[1]);
      double previous = 1, current = n, sum = v[3];
      if (order >= 2)
        sum += v[4] * n;
      for (std::size_t i = 3; i <= order; ++i) {
        const double next = f.type == 1
                                ? 2 * n * current - previous
                                : ((2.0 * i - 3) * n * current - (i - 2.0) * previous) / (i - 1.0);
        previous = current;
        current = next;
        sum += v[2 + i] * current;
      }
      return sum;
    }
    case 3:
    case 4: {
      const double pieces = v[0];
      const double s = (p - v[1]) / (v[2] - v[1]) * pieces;
      // A pixel position that is not a number (an infinite pixel over an
      // infinite range) has no piece and no wavelength.
      if (std::isnan(s))
        return std::numeric_limits<double>::quiet_NaN();
      const double j = std::clamp(std::floor(s), 0.0, pieces - 1);
      const double a = (j + 1) - s, b = s - j;
      const auto c = v.begin() + 3 + static_cast<std::ptrdiff_t>(j);
      if (f.type == 4)
        return a * c[0] + b * c[1];
      return a * a * a * c[0] + (1 + 3 * a * (1 + a * b)) * c[1] +
             (1 + 3 * b * (1 + a * b)) * c[2] + b * b * b * c[3];
    }
    case 5: {
      const double coords = v[0];
      if (std::isnan(p))
        return std::numeric_limits<double>::quiet_NaN();
      const double k = std::clamp(std::floor(p), 1.0, coords - 1);
      const auto c = v.begin() + static_cast<std::ptrdiff_t>(k);  // c[0] is pixel k's value
      return ((k + 1) - p) * c[0] + (p - k) * c[1];
    }
    default: {  // 6: pairs ascending in p; linear between the two around p
      const auto pairs = static_cast<std::size_t>(v[0]);
      // The last pair whose p lies below the pixel (at most the one before
      // the last pair), by bisection: the arrays can be as long as the row.
      std::size_t low = 0, high = pairs - 2;
      while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (v[1 + 2 * middle] < p) {
          low = middle;
        } else {
          high = middle - 1;
        }
      }
      const std::size_t k = low;
      const double p0 = v[1 + 2 * k], w0 = v[2 + 2 * k];
      const double p1 = v[3 + 2 * k], w1 = v[4 + 2 * k];
      if (p1 == p0)
        return w0;
      return w0 + (p - p0) * (w1 - w0) / (p1 - p0);
    }
  }
}

}  // namespace

double WavelengthSolution::wavelength(double pixel) const {
  double w = 0;
  switch (kind) {
    case SolutionKind::Linear:
    case SolutionKind::WcsWave:
      w = crval + (pixel - crpix) * cdelt;
      break;
    case SolutionKind::LogLinear:
      w = std::pow(10.0, crval + (pixel - crpix) * cdelt);
      break;
    case SolutionKind::SdssLog:
      w = std::pow(10.0, crval + cdelt * (pixel - 1));
      break;
    case SolutionKind::WcsWaveLog:
      w = crval * std::exp(cdelt * (pixel - crpix) / crval);
      break;
    case SolutionKind::Multispec: {
      // Parsed on each call would be slow; the reader evaluates whole rows
      // through wavelengths(). A pixel beyond a 64-bit integer has none.
      if (!(std::fabs(pixel) < 9e18))
        return std::numeric_limits<double>::quiet_NaN();
      return wavelengths(static_cast<std::int64_t>(pixel), 1).front();
    }
  }
  return w * toAngstrom;
}

std::vector<double> WavelengthSolution::wavelengths(std::int64_t first, std::int64_t count) const {
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(count));
  if (kind != SolutionKind::Multispec) {
    for (std::int64_t i = 0; i < count; ++i) {
      result.push_back(wavelength(static_cast<double>(first + i)));
    }
    return result;
  }
  const MultispecSpec spec = parseMultispec(multispec);
  for (std::int64_t i = 0; i < count; ++i) {
    const double p = (static_cast<double>(first + i) - ltv) / ltm;  // physical pixel
    double w = 0;
    if (spec.dtype == 0) {
      w = spec.w1 + spec.dw * (p - 1);
    } else if (spec.dtype == 1) {
      w = std::pow(10.0, spec.w1 + spec.dw * (p - 1));
    } else {
      for (const auto& f : spec.functions)
        w += f.weight * (f.offset + evaluateFunction(f, p));
    }
    // The doppler factor divides the wavelength in every dispersion type.
    result.push_back(w / (1 + spec.z) * toAngstrom);
  }
  return result;
}

void WavelengthSolution::check() const {
  if (kind == SolutionKind::Multispec) {
    const MultispecSpec spec = parseMultispec(multispec);
    if (spec.dtype < 0 || spec.dtype > 2) {
      throw contentError("its spectrum is not dispersion-corrected (dispersion type " +
                         std::to_string(spec.dtype) + ")");
    }
    if (ltm == 0)
      throw contentError("LTM1_1 is 0");
    return;
  }
  if (!std::isfinite(crval) || !std::isfinite(cdelt) || !std::isfinite(crpix)) {
    throw contentError("its wavelength keywords are not finite");
  }
  if (cdelt == 0)
    throw contentError("its wavelength step is 0");
  if (kind == SolutionKind::WcsWaveLog && crval <= 0) {
    throw contentError("CRVAL1 of a -LOG axis must be positive");
  }
}

Cards WavelengthSolution::cards() const {
  Cards result;
  const std::string unitText = unit.empty() ? "Angstrom" : unit;
  switch (kind) {
    case SolutionKind::Linear:
    case SolutionKind::LogLinear:
    case SolutionKind::SdssLog:
      // The SDSS form is IRAF's log-linear one with its zero point at pixel 1.
      result.push_back(card("CTYPE1", quoted("LINEAR")));
      result.push_back(card("CRVAL1", number(crval)));
      result.push_back(card("CDELT1", number(cdelt)));
      result.push_back(card("CD1_1", number(cdelt)));
      result.push_back(card("CRPIX1", number(kind == SolutionKind::SdssLog ? 1.0 : crpix)));
      result.push_back(card("DC-FLAG", kind == SolutionKind::Linear ? "0" : "1"));
      // A log-linear CRVAL1 is a log10: beside CUNIT1, WCS readers would take
      // it for a wavelength in that unit. Its unit goes where IRAF keeps it,
      // and only when it is not Angstrom, the default.
      if (kind == SolutionKind::Linear) {
        result.push_back(card("CUNIT1", quoted(unitText)));
      } else if (toAngstrom != 1) {
        result.push_back(
            card("WAT1_001", quoted("wtype=linear label=Wavelength units=" + unitText)));
      }
      break;
    case SolutionKind::WcsWave:
    case SolutionKind::WcsWaveLog:
      result.push_back(card("CTYPE1", quoted(ctype)));
      result.push_back(card("CRVAL1", number(crval)));
      result.push_back(card("CDELT1", number(cdelt)));
      result.push_back(card("CRPIX1", number(crpix)));
      result.push_back(card("CUNIT1", quoted(unit.empty() ? "m" : unit)));
      break;
    case SolutionKind::Multispec: {
      result.push_back(card("WCSDIM", "2"));
      result.push_back(card("CTYPE1", quoted("MULTISPE")));
      result.push_back(card("CTYPE2", quoted("MULTISPE")));
      result.push_back(card("CD1_1", "1."));
      result.push_back(card("CD2_2", "1."));
      result.push_back(card("LTV1", number(ltv)));
      result.push_back(card("LTM1_1", number(ltm)));
      result.push_back(card("LTM2_2", "1."));
      result.push_back(card("WAT0_001", quoted("system=multispec")));
      result.push_back(card("WAT1_001", quoted("wtype=multispec label=Wavelength units=" +
                                               (unit.empty() ? std::string("angstroms") : unit))));
      const std::string text = "wtype=multispec spec1 = \"" + multispec + "\"";
      for (const auto& piece : wattCards("WAT2", text))
        result.push_back(piece);
      break;
    }
  }
  return result;
}

// Every form is moved through its reference pixel alone (the SDSS form by
// turning it into the log-linear one it is), so the wavelengths stay exact.
WavelengthSolution WavelengthSolution::movedTo(std::int64_t first) const {
  WavelengthSolution moved = *this;
  const double shift = static_cast<double>(first - 1);
  switch (kind) {
    case SolutionKind::SdssLog:
      if (shift == 0)
        break;
      moved.kind = SolutionKind::LogLinear;
      moved.crpix = 1 - shift;
      break;
    case SolutionKind::Multispec:
      moved.ltv -= shift;
      break;
    default:
      moved.crpix -= shift;
      break;
  }
  return moved;
}

std::int64_t WavelengthSolution::validPixels(std::int64_t length) const {
  if (kind != SolutionKind::Multispec)
    return length;
  const double nw = summarizeMultispec(multispec).pixelCount;
  if (nw >= 1) {
    const double lastLogical = ltm * nw + ltv;
    if (lastLogical >= 1 && lastLogical < static_cast<double>(length))
      return static_cast<std::int64_t>(lastLogical);
  }
  return length;
}

MultispecSummary summarizeMultispec(const std::string& text) {
  const MultispecSpec spec = parseMultispec(text);
  MultispecSummary summary;
  summary.pixelCount = spec.nw;
  if (spec.dtype == 0) {
    summary.form = "linear";
  } else if (spec.dtype == 1) {
    summary.form = "log-linear";
  } else {
    static const char* const kForms[] = {"Chebyshev",     "Legendre",    "cubic spline",
                                         "linear spline", "pixel array", "sampled array"};
    for (const auto& f : spec.functions) {
      if (!summary.form.empty())
        summary.form += "+";
      summary.form += kForms[f.type - 1];
    }
  }
  return summary;
}

double angstromPerUnit(const std::string& unit) {
  const std::string u = textio::lower(unit);
  if (u == "angstrom" || u == "angstroms" || u == "a" || u == "aa") {
    return 1;
  }
  if (u == "nm" || u == "nanometer" || u == "nanometers" || u == "nanometre" || u == "nanometres") {
    return 10;
  }
  if (u == "um" || u == "micron" || u == "microns" || u == "micrometer" || u == "micrometers" ||
      u == "micrometre" || u == "micrometres") {
    return 1e4;
  }
  if (u == "mm")
    return 1e7;
  if (u == "cm")
    return 1e8;
  if (u == "m" || u == "meter" || u == "meters" || u == "metre" || u == "metres")
    return 1e10;
  return 0;
}

}  // namespace kora::interchange
