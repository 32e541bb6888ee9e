/*
 * Reads a spectrum from an open FITS file into wavelength, flux and, where a table has them,
 * errors. readFitsSpectrum picks the HDU by option or by trial, and readHdu sends it to readImage
 * or readTable; an image gets its wavelengths from the solution that findSolution builds out of
 * header keywords. The helpers report trouble as std::runtime_error without the file's name, which
 * readFitsSpectrum adds as it turns the error into an ImportError. The FitsFile's current HDU is
 * shared by them all, so a moveTo has to come before questions about an HDU.
 */
#include "interchange/fits_spectrum.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "interchange/header_cards.h"

namespace kora::interchange {

namespace {

constexpr std::int64_t kMaxPoints = kMaxSpectrumPoints;
// HDUs looked at when searching for the first spectrum.
constexpr int kMaxHdusScanned = 1000;
// cfitsio's status for a move past the last HDU.
constexpr int kEndOfFile = 107;

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text that is empty or all blanks ends here, since substr would throw for a start of npos. Only
  // blanks are stripped, not tabs.
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Axis 1 comes first, so a shape of 2048 and 5 gives 2048x5.
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0)
      text += "x";
    text += std::to_string(shape[i]);
  }
  return text;
}

// A header's keyword values, looked up by the raw cards so that a missing
// keyword is no failure.
class Header {
 public:
  // The cards are taken once, here, while number and text go back to the file. A Header therefore
  // holds good only while the file stays on the same HDU, and the file must outlive it.
  explicit Header(FitsFile& file) : file_(file), cards_(file.cards()) {}
  const Cards& cards() const { return cards_; }
  bool has(const std::string& key) const {
    return std::any_of(cards_.begin(), cards_.end(),
                       [&](const std::string& c) { return cardKey(c) == key; });
  }
  std::optional<double> number(const std::string& key) const {
    // nullopt means that the keyword is missing, so a caller that has already tested has may
    // dereference the result directly.
    if (!has(key))
      return std::nullopt;
    return file_.keyDouble(key);
  }
  std::string text(const std::string& key) const {
    // A missing keyword and a blank one both give empty text, and the callers treat them alike.
    return has(key) ? trimmed(file_.keyString(key)) : std::string();
  }

 private:
  FitsFile& file_;
  Cards cards_;
};

// The unit of a wavelength axis: `given` as the file spells it (empty when
// it gives none), `fallback` when it gives none and --wave-unit is absent.
void applyUnit(const std::string& given, const std::string& fallback, const ImportOptions& options,
               std::string& unit, double& factor, const std::string& where) {
  // The file's own unit wins when it is known: with nm in the file and um in the option, nm stays.
  // The option counts when the file gives no unit or one that angstromPerUnit answers with 0.
  if (given.empty()) {
    unit = options.waveUnit.value_or(fallback);
  } else if (angstromPerUnit(given) == 0 && options.waveUnit) {
    unit = *options.waveUnit;
  } else {
    unit = given;
  }
  // Looked up for the unit finally chosen, so one that came from the option is checked as well.
  factor = angstromPerUnit(unit);
  if (factor == 0) {
    throw std::runtime_error(where + " unit '" + unit + "' is not one we know; give --wave-unit");
  }
}

// The solution of an image HDU for the chosen row, or empty when the header
// has none. Throws std::runtime_error for a solution present but unusable.
std::optional<WavelengthSolution> findSolution(const Header& h, const ImportOptions& options,
                                               int physicalLine) {
  WavelengthSolution s;
  const std::string ctype = upper(h.text("CTYPE1"));
  // Keeps the header's own spelling for descriptions and messages; the upper-case copy is for
  // comparing.
  s.ctype = h.text("CTYPE1");
  const std::string wat0 = joinedAttribute(h.cards(), "WAT0");
  const std::string wat1 = joinedAttribute(h.cards(), "WAT1");
  const std::string watUnit = attributeValue(wat1, "units").value_or("");
  if (h.has("COEFF0")) {
    // SDSS: log10 Angstrom; its CRVAL1/CD1_1 repeat the same values and
    // carry no DC-FLAG, so COEFF0 decides.
    s.kind = SolutionKind::SdssLog;
    s.crval = *h.number("COEFF0");
    const auto step = h.number("COEFF1");
    // Half a solution is an error, not an empty result, so that the message names the missing
    // keyword.
    if (!step)
      throw std::runtime_error("it has COEFF0 but no COEFF1");
    s.cdelt = *step;
    s.unit = "Angstrom";
    s.toAngstrom = 1;
    s.description = "SDSS log-linear (COEFF0/COEFF1)";
    s.check();
    return s;
  }
  // Decided before CRVAL1 and CD1_1 are looked at, so a multispec header that has those too is
  // still read by its spec attributes.
  if (attributeValue(wat0, "system").value_or("") == "multispec") {
    const std::string wat2 = joinedAttribute(h.cards(), "WAT2");
    const std::string key = "spec" + std::to_string(physicalLine);
    auto spec = attributeValue(wat2, key);
    if (!spec)
      throw std::runtime_error("its multispec keywords have no " + key);
    s.kind = SolutionKind::Multispec;
    s.multispec = trimmed(*spec);
    s.physicalLine = physicalLine;
    // The defaults 0 and 1 make logical and physical pixels the same, as in an image that was
    // never cut or binned.
    s.ltv = h.number("LTV1").value_or(0);
    s.ltm = h.number("LTM1_1").value_or(1);
    applyUnit(watUnit, "Angstrom", options, s.unit, s.toAngstrom, "the");
    s.check();
    s.description = "IRAF multispec " + key + " " + summarizeMultispec(s.multispec).form;
    return s;
  }
  const auto crval = h.number("CRVAL1");
  // CD1_1 is the whole step, while CDELT1 must be scaled by PC1_1: a CDELT1 of 2 with a PC1_1 of
  // 0.5 gives a step of 1.
  auto step = h.number("CD1_1");
  if (!step) {
    step = h.number("CDELT1");
    if (step)
      *step *= h.number("PC1_1").value_or(1);
  }
  // Empty means no solution at all, which readImage reports in its own words; a solution that is
  // there but unusable throws instead.
  if (!crval || !step)
    return std::nullopt;
  s.crval = *crval;
  s.cdelt = *step;
  s.crpix = h.number("CRPIX1").value_or(1);
  const std::string stepName = h.has("CD1_1") ? "CD1_1" : "CDELT1";
  const std::string cunit = h.text("CUNIT1");
  if (h.has("DC-FLAG")) {
    // IRAF's flag holds over CTYPE1, which it may set to PIXEL or LINEAR.
    const double flag = *h.number("DC-FLAG");
    if (flag == 1) {
      s.kind = SolutionKind::LogLinear;
      s.description = "log-linear (CRVAL1/" + stepName + ", DC-FLAG=1)";
    } else if (flag == 0) {
      s.kind = SolutionKind::Linear;
      s.description = "linear (CRVAL1/" + stepName + ")";
    } else {
      return std::nullopt;  // not dispersion-corrected
    }
    // CUNIT1 goes before the units in WAT1, and Angstrom is assumed when both are blank.
    applyUnit(cunit.empty() ? watUnit : cunit, "Angstrom", options, s.unit, s.toAngstrom, "the");
  } else if (ctype == "WAVE-LOG" || ctype == "AWAV-LOG") {
    s.kind = SolutionKind::WcsWaveLog;
    s.description = s.ctype + " (CRVAL1/" + stepName + ")";
    // A WCS wavelength axis without a unit is in metres, so 5e-7 means 5000 Angstrom. WAT1 is not
    // consulted for these types.
    applyUnit(cunit, "m", options, s.unit, s.toAngstrom, "the");
  } else if (ctype == "WAVE" || ctype == "AWAV") {
    s.kind = SolutionKind::WcsWave;
    s.description = s.ctype + " (CRVAL1/" + stepName + ")";
    applyUnit(cunit, "m", options, s.unit, s.toAngstrom, "the");
  } else if (ctype.empty() || ctype == "LINEAR" || ctype == "WAVELENGTH" || ctype == "LAMBDA") {
    s.kind = SolutionKind::Linear;
    s.description = "linear (CRVAL1/" + stepName + ")";
    applyUnit(cunit.empty() ? watUnit : cunit, "Angstrom", options, s.unit, s.toAngstrom, "the");
  } else {
    // Another named type is an error even though CRVAL1 and a step exist, because its numbers
    // would be read as wavelengths.
    throw std::runtime_error("its axis 1 is " + s.ctype + ", not wavelength");
  }
  s.check();
  return s;
}

// errorIsIvar asks for the conversion from inverse variance and logWave for a power of ten;
// readTable does both once the values are read.
struct TableColumns {
  int wave = 0, flux = 0, error = 0;  // 1-based, 0 when none
  bool errorIsIvar = false, logWave = false;
};

int findColumn(const std::vector<FitsColumn>& columns, const ColumnRef& ref,
               const std::string& what) {
  // A positive number is the column itself and the name is then ignored. The name search ignores
  // case and takes the first match.
  if (ref.number > 0) {
    if (ref.number > static_cast<int>(columns.size())) {
      throw std::runtime_error("has no column " + std::to_string(ref.number) + " (" + what + ")");
    }
    return ref.number;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (upper(trimmed(columns[i].name)) == upper(ref.name))
      return static_cast<int>(i) + 1;
  }
  throw std::runtime_error("has no column '" + ref.name + "' (" + what + ")");
}

// Earlier names are preferred whatever the order of the columns: for FLAM, FLUX the flux search
// returns 2. Names must be given in upper case, and 0 means none was found.
int findByNames(const std::vector<FitsColumn>& columns, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (upper(trimmed(columns[i].name)) == name)
        return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

std::string columnList(const std::vector<FitsColumn>& columns) {
  std::string text;
  for (const auto& c : columns)
    text += (text.empty() ? "" : ", ") + trimmed(c.name);
  return text.empty() ? "none" : text;
}

// The table's wavelength, flux and error columns; throws when the wavelength
// or flux column cannot be found (never guessed).
TableColumns chooseColumns(const std::vector<FitsColumn>& columns, const ImportOptions& options) {
  TableColumns t;
  t.wave =
      options.waveColumn
          ? findColumn(columns, *options.waveColumn, "wavelength")
          : findByNames(columns, {"WAVELENGTH", "WAVE", "LAMBDA", "LOGLAM", "AWAV", "WAVELEN"});
  t.flux = options.fluxColumn
               ? findColumn(columns, *options.fluxColumn, "flux")
               : findByNames(columns, {"FLUX", "FLAM", "F_LAMBDA", "FLUX_DENSITY", "FNU", "F_NU"});
  if (t.wave == 0 || t.flux == 0) {
    // readFitsSpectrum looks for the word "recognise" in this text to tell a table that holds no
    // spectrum from one that failed, so the wording matters.
    throw std::runtime_error(std::string("has no ") + (t.wave == 0 ? "wavelength" : "flux") +
                             " column we recognise (columns: " + columnList(columns) +
                             "); give --columns");
  }
  if (options.errorColumn) {
    t.error = findColumn(columns, *options.errorColumn, "error");
  } else {
    t.error =
        findByNames(columns, {"ERROR", "ERR", "SIGMA", "STATERROR", "FLUX_ERROR", "ERR_FLUX"});
    // IVAR is tried only when no column holds errors directly, and the flag follows from finding
    // it.
    if (t.error == 0) {
      t.error = findByNames(columns, {"IVAR"});
      t.errorIsIvar = t.error != 0;
    }
  }
  // Catches an IVAR column picked by option, by name or by number.
  if (!t.errorIsIvar && t.error != 0 && upper(trimmed(columns[t.error - 1].name)) == "IVAR") {
    t.errorIsIvar = true;
  }
  t.logWave = upper(trimmed(columns[t.wave - 1].name)) == "LOGLAM";
  // Wavelength and flux are nonzero by now, so only a missing error column is skipped.
  for (int c : {t.wave, t.flux, t.error}) {
    if (c == 0)
      continue;
    const auto& column = columns[c - 1];
    // Strings (16), logicals (14), bits (1) and variable-length arrays hold no values for us.
    if (column.typecode == 16 || column.typecode == 14 || column.typecode == 1 ||
        column.typecode < 0) {
      throw std::runtime_error("column '" + trimmed(column.name) + "' is not numeric");
    }
  }
  return t;
}

void readTable(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out) {
  const auto columns = file.columns();
  const TableColumns t = chooseColumns(columns, options);
  const auto& wave = columns[t.wave - 1];
  const auto& flux = columns[t.flux - 1];
  const std::int64_t rows = file.rowCount();
  out.waveColumn = trimmed(wave.name);
  out.fluxColumn = trimmed(flux.name);
  out.errorColumn = t.error != 0 ? trimmed(columns[t.error - 1].name) : "";
  out.waveUnit = trimmed(wave.unit);
  // The three lists are paired by position, so each row must hold equally many values in the
  // chosen columns.
  if (wave.repeat != flux.repeat || (t.error != 0 && columns[t.error - 1].repeat != wave.repeat)) {
    throw std::runtime_error(
        "its wavelength and flux columns hold different numbers of values a row");
  }
  // With one value a row every row is a point, so the whole column is read unless vector columns
  // narrow it to one row below.
  std::int64_t firstRow = 1, rowsRead = rows;
  std::string layout;
  if (wave.repeat > 1) {
    // One row holds a whole spectrum in vector columns.
    if (options.row < 1 || options.row > rows) {
      throw std::runtime_error("has no row " + std::to_string(options.row) + " (it has " +
                               std::to_string(rows) + ")");
    }
    firstRow = options.row;
    rowsRead = 1;
    layout = ", row " + std::to_string(options.row);
    out.row = options.row;
  }
  // The repeat count is tested first, so the division is never by zero. Dividing the limit also
  // avoids a product of rows and repeat that could overflow.
  if (wave.repeat < 1 || rowsRead > kMaxPoints / wave.repeat) {
    throw std::runtime_error("holds more points than we read (" + std::to_string(kMaxPoints) + ")");
  }
  auto waves = file.readColumn(t.wave, firstRow, rowsRead);
  auto fluxes = file.readColumn(t.flux, firstRow, rowsRead);
  std::vector<double> errors;
  if (t.error != 0) {
    errors = file.readColumn(t.error, firstRow, rowsRead);
    if (t.errorIsIvar) {
      for (double& e : errors) {
        // An inverse variance of 25 gives an error of 0.2. Zero, negative and NaN entries become
        // NaN, not infinity.
        e = e > 0 ? 1 / std::sqrt(e) : std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  if (t.logWave) {
    for (double& w : waves)
      w = std::pow(10.0, w);
    out.waveUnit = "log10(Angstrom)";
  } else {
    std::string unit;
    double factor = 1;
    applyUnit(out.waveUnit, "Angstrom", options, unit, factor, "the wavelength column's");
    for (double& w : waves)
      w *= factor;
  }
  out.read.wavelength = std::move(waves);
  out.read.flux = std::move(fluxes);
  out.read.error = std::move(errors);
  out.description += layout + ", columns " + out.waveColumn + "," + out.fluxColumn +
                     (out.errorColumn.empty() ? "" : "," + out.errorColumn);
}

// Takes one row of an image. The shape, the row, the solution and the number of valid pixels are
// settled first, and the pixels are read once these hold.
void readImage(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out) {
  const auto shape = file.imageShape();
  // The words "holds no image" are matched in readFitsSpectrum, which then describes the HDU
  // instead of quoting the error.
  if (shape.empty() || shape[0] < 1)
    throw std::runtime_error("holds no image");
  if (shape.size() > 3) {
    throw std::runtime_error("is a " + std::to_string(shape.size()) +
                             "-dimensional image; we read 1-, 2- and 3-dimensional ones");
  }
  const std::int64_t length = shape[0];
  // A 1-D image counts as one row, so row 1 is the one that passes the range check.
  const std::int64_t rows = shape.size() >= 2 ? shape[1] : 1;
  Header header(file);
  // Has to be known before the row is checked, because it changes what the row option counts.
  const bool multispec =
      attributeValue(joinedAttribute(header.cards(), "WAT0"), "system").value_or("") == "multispec";
  // For multispec the row option names the physical line; the logical row
  // follows from LTV2/LTM2_2.
  std::int64_t row = options.row;
  if (multispec && shape.size() >= 2) {
    const double logical =
        header.number("LTM2_2").value_or(1) * options.row + header.number("LTV2").value_or(0);
    row = static_cast<std::int64_t>(std::llround(logical));
  }
  if (row < 1 || row > rows) {
    throw std::runtime_error("has no row " + std::to_string(options.row) + " (the image is " +
                             shapeText(shape) + ")");
  }
  int physicalLine = options.row;
  if (multispec && shape.size() == 1 && options.row == 1) {
    // A 1-D multispec image keeps the physical line it was cut from.
    const std::string wat2 = joinedAttribute(header.cards(), "WAT2");
    // spec1 is used when it is there; otherwise the first attribute of the form specN gives the
    // line, so a header with just spec7 sets physicalLine to 7.
    if (!attributeValue(wat2, "spec1")) {
      for (const auto& key : attributeNames(wat2)) {
        // The length limits leave one to five digits after "spec", so stoi gets at most 99999 and
        // cannot overflow.
        if (key.size() > 4 && key.size() < 10 && key.compare(0, 4, "spec") == 0 &&
            key.find_first_not_of("0123456789", 4) == std::string::npos) {
          physicalLine = std::stoi(key.substr(4));
          break;
        }
      }
    }
  }
  auto solution = findSolution(header, options, physicalLine);
  if (!solution) {
    // The words "no wavelength solution" are matched in readFitsSpectrum to choose the HDU's
    // summary.
    throw std::runtime_error(
        "has no wavelength solution (no CRVAL1/CDELT1/CD1_1, COEFF0 or WAT keywords)");
  }
  std::int64_t count = length;
  if (solution->kind == SolutionKind::Multispec) {
    // Pixels past the attribute's valid count are padding.
    const double nw = summarizeMultispec(solution->multispec).pixelCount;
    // A count below 1 says nothing usable, and the full row length is kept.
    if (nw >= 1) {
      // The valid count is in physical pixels and is taken to logical ones: 2048 with an LTM1_1 of
      // 1 and an LTV1 of -100 ends at 1948. A row of 2000 pixels is then cut to 1948, while one of
      // 1500 stays whole.
      const double lastLogical = solution->ltm * nw + solution->ltv;
      if (lastLogical >= 1 && lastLogical < static_cast<double>(count)) {
        count = static_cast<std::int64_t>(lastLogical);
      }
    }
  }
  // Tested on the valid count, so padding does not count against the limit.
  if (count > kMaxPoints) {
    throw std::runtime_error("has rows of " + std::to_string(length) +
                             " pixels, more than we read (" + std::to_string(kMaxPoints) + ")");
  }
  // Band 1 of a 3-D IRAF image: the first plane.
  const std::int64_t first = (row - 1) * length + 1;
  out.read.flux = file.readPixels(first, count);
  // The same pixels, 1 to count, that the flux was read for, so the two lists match.
  out.read.wavelength = solution->wavelengths(1, count);
  out.read.pixel.resize(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    out.read.pixel[static_cast<std::size_t>(i)] = i + 1;
  out.row = static_cast<int>(row);
  out.waveUnit = solution->unit;
  if (shape.size() >= 2)
    out.description += ", row " + std::to_string(options.row);
  if (shape.size() == 3)
    out.description += " band 1";
  out.description += ", " + solution->description;
  // Moved last, because the unit and description above are still taken from it.
  out.solution = std::move(solution);
}

// What an HDU holds, for the message when none holds a spectrum.
std::string hduSummary(FitsFile& file) {
  if (file.hduKind() != HduKind::Image) {
    return "table with columns " + columnList(file.columns());
  }
  const auto shape = file.imageShape();
  if (shape.empty())
    return "no data";
  return "image " + shapeText(shape) + " with no wavelength solution";
}

// Gives "HDU 2 (SCI)" for an extension named SCI and plain "HDU 2" for one without a name.
std::string hduLabel(FitsFile& file, int index) {
  std::string label = "HDU " + std::to_string(index);
  const std::string name = trimmed(file.extensionName());
  if (!name.empty())
    label += " (" + name + ")";
  return label;
}

void readHdu(FitsFile& file, int index, const ImportOptions& options, ImportedSpectrum& out) {
  // The move comes first because the label, the kind and both readers depend on the current HDU.
  file.moveTo(index);
  out.hdu = index;
  // Set before the readers run, since they append their row, column and solution details to it.
  out.description = hduLabel(file, index);
  if (file.hduKind() == HduKind::Image) {
    readImage(file, options, out);
  } else {
    readTable(file, options, out);
  }
}

}  // namespace

// With a chosen HDU the spectrum is filled in place and can be partly filled when an error is
// thrown; in the search it is replaced only after a complete read.
void readFitsSpectrum(FitsFile& file, const std::string& name, const ImportOptions& options,
                      ImportedSpectrum& spectrum) {
  try {
    if (options.hdu || options.hduName) {
      const int count = file.hduCount();
      // -1 stands for not found yet and keeps the name search going, so the first HDU with a
      // matching name is taken.
      int index = -1;
      if (options.hdu) {
        index = *options.hdu;
        if (index < 0 || index >= count) {
          throw std::runtime_error("has no HDU " + std::to_string(index) + " (it has " +
                                   std::to_string(count) + ")");
        }
      } else {
        for (int i = 0; i < count && i < kMaxHdusScanned && index < 0; ++i) {
          file.moveTo(i);
          if (upper(trimmed(file.extensionName())) == upper(*options.hduName))
            index = i;
        }
        if (index < 0)
          throw std::runtime_error("has no HDU named " + *options.hduName);
      }
      try {
        readHdu(file, index, options, spectrum);
      } catch (const std::runtime_error& e) {
        // A cfitsio failure passes to the outer handler as it is, which adds the file's name but
        // no HDU number or advice.
        if (dynamic_cast<const FitsError*>(&e) != nullptr)
          throw;
        // The advice is added only when the text has none, so an error that already ends in "give
        // --wave-unit" keeps that one. A bad row reads "HDU 1 has no row 9 (it has 4); give --hdu
        // or --columns".
        throw std::runtime_error("HDU " + std::to_string(index) + " " + e.what() +
                                 (std::string(e.what()).find("give --") == std::string::npos
                                      ? "; give --hdu or --columns"
                                      : ""));
      }
      return;
    }
    std::string holds;
    // HDU by HDU until the end of the file; a damaged header after good HDUs
    // ends the search with what it is.
    for (int i = 0; i < kMaxHdusScanned; ++i) {
      try {
        file.moveTo(i);
      } catch (const FitsError& e) {
        // A failure on HDU 0 or the end of the file stops the search without an entry in the list.
        if (i == 0 || e.status() == kEndOfFile)
          break;
        holds += std::string(holds.empty() ? "" : "; ") + "HDU " + std::to_string(i) +
                 ": cannot be read (" + e.what() + ")";
        break;
      }
      // Each HDU gets its own result, so what a failed read left behind does not reach the next
      // one or the caller.
      ImportedSpectrum attempt;
      attempt.file = spectrum.file;
      try {
        readHdu(file, i, options, attempt);
        spectrum = std::move(attempt);
        return;
      } catch (const FitsError&) {
        throw;
      } catch (const std::runtime_error& e) {
        // Puts the file back on this HDU, which the label and summary below describe.
        file.moveTo(i);
        holds += (holds.empty() ? "" : "; ") + hduLabel(file, i) + ": ";
        const std::string why = e.what();
        // These phrases come from chooseColumns and readImage and mean that the HDU holds no
        // spectrum, so its contents are described. Other reasons, such as an unknown unit or a row
        // out of range, are quoted, as they tell the user what to change.
        holds += why.find("no wavelength solution") != std::string::npos ||
                         why.find("recognise") != std::string::npos ||
                         why.find("holds no image") != std::string::npos
                     ? hduSummary(file)
                     : why;
      }
    }
    throw std::runtime_error("no HDU holds a spectrum (" + holds + "); give --hdu or --columns");
  } catch (const FitsError& e) {
    throw ImportError(name + ": " + e.what());
  } catch (const ImportError&) {
    // Goes on as it is, without another file name in front.
    throw;
  } catch (const std::runtime_error& e) {
    // For a.fits the text becomes "a.fits: has no HDU 9 (it has 2)".
    throw ImportError(name + ": " + e.what());
  }
}

}  // namespace kora::interchange
