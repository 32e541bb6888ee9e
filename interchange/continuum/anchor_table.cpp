// The anchors of a normalised FITS file: its ANCHORS table, as
// writeNormalisedFits writes it.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"
#include "interchange/fits/fits_file.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

constexpr const char* kTable = "ANCHORS";

// The first HDU that is the binary table ANCHORS; false when none is.
bool moveToAnchorTable(FitsFile& file) {
  // On success the file stays at the table found, and the column and row calls in readTable rely
  // on that position. An extension of another kind named ANCHORS is passed over.
  const int count = file.hduCount();
  for (int hdu = 0; hdu < count; ++hdu) {
    file.moveTo(hdu);
    if (file.hduKind() == HduKind::BinaryTable && file.extensionName() == kTable)
      return true;
  }
  return false;
}

// The 1-based number of the column `name`, one value a row of `kind`.
int columnOf(const std::vector<FitsColumn>& columns, const std::string& name, ColumnKind kind) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const FitsColumn& c = columns[i];
    if (c.name != name)
      continue;
    // The first column of that name decides: one of the wrong kind or width is an error, not
    // skipped in favour of a later match.
    if (c.kind != kind || c.repeat != 1) {
      throw ToolError(ErrorKind::Content,
                      std::string("its ANCHORS table's column ") + name + " is not one " +
                          (kind == ColumnKind::Logical ? "logical" : "number") + " a row");
    }
    // FITS columns count from 1, so index 0 is column 1; a caller that indexes `columns` with the
    // result has to take the 1 off again.
    return static_cast<int>(i) + 1;
  }
  throw ToolError(ErrorKind::Content, std::string("its ANCHORS table has no column ") + name +
                                          " (it needs WAVELENGTH, HEIGHT, ERROR and MEASURED)");
}

// A value in a message, whatever it is.
std::string shown(double value) {
  // Non-finite values are spelled out here, so shortestNumber gets finite ones only.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  return shortestNumber(value);
}

std::string rowName(std::size_t row) {
  return "row " + std::to_string(row);
}

// Throws without the file's name, which readAnchorTable puts in front.
Anchors readTable(FitsFile& file) {
  if (!moveToAnchorTable(file)) {
    throw ToolError(ErrorKind::Content,
                    "holds no ANCHORS table (a normalised FITS file holds one when its "
                    "continuum came through --anchors)");
  }
  const std::vector<FitsColumn> columns = file.columns();
  const int waveColumn = columnOf(columns, "WAVELENGTH", ColumnKind::Number);
  const int heightColumn = columnOf(columns, "HEIGHT", ColumnKind::Number);
  const int errorColumn = columnOf(columns, "ERROR", ColumnKind::Number);
  const int measuredColumn = columnOf(columns, "MEASURED", ColumnKind::Logical);
  const std::string& unit = columns[static_cast<std::size_t>(waveColumn - 1)].unit;
  // A missing unit passes as Angstrom and case is ignored, so ANGSTROM is taken and nm refused.
  if (!unit.empty() && textio::lower(unit) != "angstrom") {
    throw ToolError(ErrorKind::Content, "its ANCHORS table's WAVELENGTH is in " +
                                            textio::shownBytes(unit) + ", not Angstrom");
  }
  const std::int64_t rows = file.rowCount();
  // Checked before any column is read, so an oversized table costs no memory for its values.
  if (rows > static_cast<std::int64_t>(kMaxAnchors)) {
    throw ToolError(ErrorKind::Content, "its ANCHORS table holds more than " +
                                            std::to_string(kMaxAnchors) + " anchors");
  }
  // No column is read for zero rows; the empty list goes back and checkAnchorOrder then refuses
  // it.
  if (rows == 0)
    return {};
  const std::vector<double> wavelength = file.readColumn(waveColumn, 1, rows);
  const std::vector<double> height = file.readColumn(heightColumn, 1, rows);
  const std::vector<double> error = file.readColumn(errorColumn, 1, rows);
  const std::vector<std::optional<bool>> measured = file.readLogicalColumn(measuredColumn, 1, rows);

  Anchors anchors;
  for (std::size_t i = 0; i < wavelength.size(); ++i) {
    const std::size_t row = i + 1;
    if (!(std::isfinite(wavelength[i]) && wavelength[i] > 0)) {
      throw ToolError(ErrorKind::Content, rowName(row) + ": the wavelength " +
                                              shown(wavelength[i]) +
                                              " is not a finite number above 0");
    }
    // An empty optional is a null logical. It cannot be passed over, since this flag decides
    // whether the stored height is kept.
    if (!measured[i]) {
      throw ToolError(ErrorKind::Content, rowName(row) + ": MEASURED is neither T nor F (null)");
    }
    Anchor a;
    a.line = static_cast<long>(row);
    a.row = true;
    a.wavelength = wavelength[i];
    // For a measured anchor the stored height and error are not even checked, and both fields stay
    // NaN until measureHeights fills them.
    a.measured = *measured[i];
    // A measured height is measured again on each input; a given one is
    // kept, with its error when it has one.
    if (!a.measured) {
      if (!std::isfinite(height[i])) {
        throw ToolError(ErrorKind::Content, rowName(row) + ": the height " + shown(height[i]) +
                                                " of a given anchor is not a finite number");
      }
      // NaN passes as no error and 0 is allowed; -0.1 and infinity are refused.
      if (!std::isnan(error[i]) && !(std::isfinite(error[i]) && error[i] >= 0)) {
        throw ToolError(ErrorKind::Content, rowName(row) + ": the error " + shown(error[i]) +
                                                " is not a finite number of 0 or more (NaN: none)");
      }
      a.height = height[i];
      a.error = error[i];
    }
    anchors.push_back(a);
  }
  return anchors;
}

}  // namespace

Anchors readAnchorTable(const std::string& bytes, const std::string& name) {
  Anchors anchors;
  try {
    FitsFile file = FitsFile::openMemory(name, std::string_view(bytes));
    anchors = readTable(file);
  } catch (const ToolError& e) {
    throw e.within(name + ": ");
  }
  // Stands outside the try because checkAnchorOrder puts `name` in its messages itself; inside,
  // the name would appear twice.
  checkAnchorOrder(anchors, name);
  return anchors;
}

}  // namespace kora::interchange
