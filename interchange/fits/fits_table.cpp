/*
 * Reads a spectrum from a table HDU that keeps wavelength, flux and perhaps error in columns.
 * readTableHdu has the columns chosen by option or by known names, settles which rows to read,
 * reads them and takes the wavelengths to Angstrom. A table holds one point a row or, in vector
 * columns, a whole spectrum in one row. Column kinds, matching repeat counts and total size are
 * checked before the first readColumn, so a table refused for these costs no reading of data.
 * Column numbers are 1-based, so the column list is indexed with the number less one.
 */
#include <cmath>
#include <limits>

#include "interchange/fits/fits_hdus.h"
#include "interchange/fits/fits_header.h"
#include "interchange/solution/solution_from_header.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

struct TableColumns {
  int wave = 0, flux = 0, error = 0;  // 1-based, 0 when none
  bool errorIsIvar = false, logWave = false;
};

// The column's name in upper case, for comparing names.
std::string key(const FitsColumn& column) {
  return textio::upper(fitsName(column.name));
}

int findColumn(const std::vector<FitsColumn>& columns, const ColumnRef& ref,
               const std::string& what) {
  // A positive number decides alone and the name is then not looked at; with 5 columns, number 6
  // is refused. Zero or less means a search by name.
  if (ref.number > 0) {
    if (ref.number > static_cast<int>(columns.size())) {
      throw ToolError(ErrorKind::Content,
                      "has no column " + std::to_string(ref.number) + " (" + what + ")");
    }
    return ref.number;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (key(columns[i]) == textio::upper(ref.name))
      return static_cast<int>(i) + 1;
  }
  throw ToolError(ErrorKind::Content, "has no column '" + ref.name + "' (" + what + ")");
}

// The order of the names is the order of preference, because the outer loop runs over them: for
// columns LOGLAM, WAVE the wavelength search returns 2, as WAVE stands earlier in its list. The
// names must be in upper case to match key, and 0 means none was found.
int findByNames(const std::vector<FitsColumn>& columns, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (key(columns[i]) == name)
        return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

void chooseErrorColumn(const std::vector<FitsColumn>& columns, const ImportOptions& options,
                       TableColumns& t) {
  if (options.errorColumn) {
    t.error = findColumn(columns, *options.errorColumn, "error");
  } else {
    t.error =
        findByNames(columns, {"ERROR", "ERR", "SIGMA", "STATERROR", "FLUX_ERROR", "ERR_FLUX"});
    // Inverse variance is a second choice: a table with both ERR and IVAR uses ERR.
    if (t.error == 0) {
      t.error = findByNames(columns, {"IVAR"});
      t.errorIsIvar = t.error != 0;
    }
  }
  // Covers a column picked by option: an IVAR column still needs converting, whether it was given
  // by name or by number.
  if (!t.errorIsIvar && t.error != 0 && key(columns[t.error - 1]) == "IVAR")
    t.errorIsIvar = true;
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
    // The NoSpectrum kind makes readFirstSpectrum describe this HDU with hduSummary, where a
    // Content error would be quoted.
    throw ToolError(ErrorKind::NoSpectrum,
                    std::string("has no ") + (t.wave == 0 ? "wavelength" : "flux") +
                        " column we recognise (columns: " + columnList(columns) + ")",
                    "give --columns");
  }
  chooseErrorColumn(columns, options, t);
  // The name alone decides that the values are logarithms, also for a column picked by option.
  t.logWave = key(columns[t.wave - 1]) == "LOGLAM";
  for (int c : {t.wave, t.flux, t.error}) {
    if (c == 0)
      continue;
    const auto& column = columns[c - 1];
    // Strings, logicals, bits and variable-length arrays hold no values for
    // us, nor complex numbers (a real and an imaginary part each).
    if (column.kind == ColumnKind::Complex) {
      throw ToolError(ErrorKind::Content, "column '" + fitsName(column.name) +
                                              "' holds complex numbers, not real ones");
    }
    if (column.kind != ColumnKind::Number)
      throw ToolError(ErrorKind::Content, "column '" + fitsName(column.name) + "' is not numeric");
  }
  return t;
}

// The rows to read: every row, or for vector columns the one row asked for.
struct RowSpan {
  std::int64_t first = 1, count = 0;
  std::string layout;  // ", row N" for vector columns
};

RowSpan rowsToRead(const FitsColumn& wave, std::int64_t rows, const ImportOptions& options) {
  RowSpan span{1, rows, ""};
  // Must come before the size test below, which divides by the repeat count.
  if (wave.repeat < 1) {
    throw ToolError(ErrorKind::Content,
                    "column '" + fitsName(wave.name) + "' holds no values (its repeat count is 0)");
  }
  if (wave.repeat > 1) {
    // One row holds a whole spectrum in vector columns.
    if (options.row < 1 || options.row > rows) {
      throw ToolError(ErrorKind::Content, "has no row " + std::to_string(options.row) +
                                              " (it has " + std::to_string(rows) + ")");
    }
    span = {options.row, 1, ", row " + std::to_string(options.row)};
  }
  // Dividing the limit avoids a product that could overflow. With one value a row this compares
  // the row count with the limit; for a vector row the count is 1, which exceeds the quotient just
  // when the repeat count is above the limit.
  if (span.count > kMaxSpectrumPoints / wave.repeat) {
    throw ToolError(ErrorKind::Content,
                    "holds more points than we read (" + std::to_string(kMaxSpectrumPoints) + ")");
  }
  return span;
}

// Wavelengths as read, taken to Angstrom: LOGLAM is log10 Angstrom.
void toAngstrom(std::vector<double>& waves, bool logWave, const ImportOptions& options,
                std::string& unit) {
  if (logWave) {
    // A value of 3.6 becomes about 3981 Angstrom. The column's unit and the unit option play no
    // part for logarithms.
    for (double& w : waves)
      w = std::pow(10.0, w);
    unit = "log10(Angstrom)";
    return;
  }
  const double factor =
      chooseWaveUnit(unit, "Angstrom", options.waveUnit, "the wavelength column's unit").toAngstrom;
  // For a column in nanometres the factor is 10, so 500 becomes 5000.
  for (double& w : waves)
    w *= factor;
}

}  // namespace

void readTableHdu(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out) {
  const auto columns = file.columns();
  const TableColumns t = chooseColumns(columns, options);
  const auto& wave = columns[t.wave - 1];
  const auto& flux = columns[t.flux - 1];
  const std::int64_t rows = file.rowCount();
  out.waveColumn = fitsName(wave.name);
  out.fluxColumn = fitsName(flux.name);
  out.errorColumn = t.error != 0 ? fitsName(columns[t.error - 1].name) : "";
  out.waveUnit = fitsName(wave.unit);
  // Values are paired by position, so the repeat counts must agree for the lists to match point
  // for point.
  if (wave.repeat != flux.repeat || (t.error != 0 && columns[t.error - 1].repeat != wave.repeat)) {
    throw ToolError(ErrorKind::Content,
                    "its wavelength and flux columns hold different numbers of values a row");
  }
  const RowSpan span = rowsToRead(wave, rows, options);
  // The row is recorded just for vector columns, where it picks the spectrum.
  if (wave.repeat > 1)
    out.row = options.row;
  auto waves = file.readColumn(t.wave, span.first, span.count);
  auto fluxes = file.readColumn(t.flux, span.first, span.count);
  std::vector<double> errors;
  if (t.error != 0) {
    errors = file.readColumn(t.error, span.first, span.count);
    if (t.errorIsIvar) {
      // Error is one over the root of inverse variance, so 4 gives 0.5. Zero, negative and NaN
      // entries become NaN, which marks the point as having no error value instead of an infinite
      // one.
      for (double& e : errors)
        e = e > 0 ? 1 / std::sqrt(e) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  toAngstrom(waves, t.logWave, options, out.waveUnit);
  out.read.wavelength = std::move(waves);
  out.read.flux = std::move(fluxes);
  out.read.error = std::move(errors);
  // Appended, because readHdu has already put the HDU's label in the description.
  out.description += span.layout + ", columns " + out.waveColumn + "," + out.fluxColumn +
                     (out.errorColumn.empty() ? "" : "," + out.errorColumn);
}

}  // namespace kora::interchange
