#include "interchange/text/text_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

enum class Separator { Blanks, Comma, Semicolon };

using textio::equalsIgnoringCase;
using textio::isBlank;
using textio::parseDecimal;

std::string_view trim(std::string_view text) {
  return textio::trimmed(text);
}

ToolError contentError(const std::string& what) {
  return ToolError(ErrorKind::Content, what);
}

Separator separatorOf(std::string_view line) {
  return line.find(',') != std::string_view::npos   ? Separator::Comma
         : line.find(';') != std::string_view::npos ? Separator::Semicolon
                                                    : Separator::Blanks;
}

std::vector<std::string_view> splitFields(std::string_view line, Separator separator) {
  std::vector<std::string_view> fields;
  if (separator == Separator::Blanks) {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isBlank(line[i]))
        ++i;
      const std::size_t start = i;
      while (i < line.size() && !isBlank(line[i]))
        ++i;
      if (i > start)
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
  }
  const char mark = separator == Separator::Comma ? ',' : ';';
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(mark, start);
    fields.push_back(trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return fields;
}

// Tokens that stand for a missing value: the point is dropped, not refused.
bool isMissingMarker(std::string_view token) {
  if (token.empty())
    return true;
  if (token.front() == '+' || token.front() == '-') {
    const std::string_view rest = token.substr(1);
    if (equalsIgnoringCase(rest, "inf") || equalsIgnoringCase(rest, "infinity") ||
        equalsIgnoringCase(rest, "nan")) {
      return true;
    }
  }
  for (const char* marker : {"nan", "inf", "infinity", "n/a", "na", "null", "--"}) {
    if (equalsIgnoringCase(token, marker))
      return true;
  }
  return false;
}

bool isCommentLine(std::string_view line) {
  const std::string_view t = trim(line);
  return !t.empty() && (t[0] == '#' || t[0] == '!' || t[0] == ';' || t[0] == '%');
}

struct Line {
  std::string_view text;
  std::int64_t number = 0;  // 1-based, counting every line end
};

// Hands out the lines with something on them, comment lines left out, one at
// a time (a file of millions of lines is never held as a list). LF, CR LF and
// CR each end a line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view bytes) : bytes_(bytes) {}
  bool next(Line& line) {
    while (at_ < bytes_.size()) {
      std::size_t end = at_;
      while (end < bytes_.size() && bytes_[end] != '\n' && bytes_[end] != '\r')
        ++end;
      ++number_;
      const std::string_view text = bytes_.substr(at_, end - at_);
      if (end + 1 < bytes_.size() && bytes_[end] == '\r' && bytes_[end + 1] == '\n')
        ++end;
      at_ = end + 1;
      if (!trim(text).empty() && !isCommentLine(text)) {
        line = {text, number_};
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::int64_t number_ = 0;
};

// A token in a message: cut after 40 bytes, its hostile bytes shown.
std::string shown(std::string_view token) {
  const std::string text = textio::shownBytes(token.substr(0, 40));
  return token.size() > 40 ? text + "..." : text;
}

std::size_t columnIndex(const ColumnRef& ref, const std::vector<std::string>& names,
                        const std::string& what) {
  if (ref.number > 0)
    return static_cast<std::size_t>(ref.number - 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equalsIgnoringCase(names[i], ref.name))
      return i;
  }
  std::string list;
  for (const auto& n : names)
    list += (list.empty() ? "" : ", ") + n;
  throw contentError("has no column '" + ref.name + "' (" + what + ")" +
                     (names.empty() ? "; the file has no header line of column names"
                                    : "; its columns are " + list));
}

// Where a file's points are: the separator, the column names of a header
// line (none without one), the first data line, and the columns read.
struct Layout {
  Separator separator = Separator::Blanks;
  std::vector<std::string> names;
  Line firstData;
  std::size_t wave = 0, flux = 1, error = 0;
  bool hasError = false;
  std::size_t needed() const { return std::max({wave, flux, error}) + 1; }
  std::string columnName(std::size_t index) const {
    return index < names.size() ? names[index] : "column " + std::to_string(index + 1);
  }
  std::string label(std::size_t index) const {
    return index < names.size() ? names[index] : std::to_string(index + 1);
  }
};

// An optional header line: a first line that is not all numbers. The
// separator is decided from the first data line.
Layout findLayout(LineCursor& cursor, const ImportOptions& options) {
  Layout layout;
  Line first;
  if (!cursor.next(first))
    throw contentError("holds no data lines");
  bool hasHeader = false;
  for (auto field : splitFields(first.text, separatorOf(first.text))) {
    if (!isMissingMarker(field) && !parseDecimal(field))
      hasHeader = true;
  }
  layout.firstData = first;
  if (hasHeader && !cursor.next(layout.firstData))
    throw contentError("holds a header line but no data lines");
  layout.separator = separatorOf(layout.firstData.text);
  if (hasHeader) {
    for (auto field : splitFields(first.text, layout.separator)) {
      std::string n(field);
      // Quotes around names are dropped.
      n.erase(std::remove(n.begin(), n.end(), '"'), n.end());
      layout.names.push_back(n);
    }
  }
  if (options.waveColumn)
    layout.wave = columnIndex(*options.waveColumn, layout.names, "wavelength");
  if (options.fluxColumn)
    layout.flux = columnIndex(*options.fluxColumn, layout.names, "flux");
  layout.hasError = options.errorColumn.has_value();
  if (layout.hasError)
    layout.error = columnIndex(*options.errorColumn, layout.names, "error");
  return layout;
}

// A field's value: NaN for a missing-value marker; a token that is not a
// number is refused, naming its line.
double fieldValue(std::string_view token, const Line& line) {
  if (isMissingMarker(token))
    return std::numeric_limits<double>::quiet_NaN();
  const auto number = parseDecimal(token);
  if (!number) {
    throw contentError("line " + std::to_string(line.number) + ": '" + shown(token) +
                       "' is not a number");
  }
  return *number;
}

void readPoints(LineCursor& cursor, const Layout& layout, double factor, SpectrumPoints& read) {
  Line line = layout.firstData;
  const std::size_t needed = layout.needed();
  do {
    if (static_cast<std::int64_t>(read.wavelength.size()) >= kMaxSpectrumPoints)
      throw contentError("holds more than " + std::to_string(kMaxSpectrumPoints) + " points");
    const auto fields = splitFields(line.text, layout.separator);
    if (fields.size() < needed) {
      throw contentError("line " + std::to_string(line.number) + " has " +
                         std::to_string(fields.size()) + " column" +
                         (fields.size() == 1 ? "" : "s") + ", fewer than the " +
                         std::to_string(needed) + " needed");
    }
    read.wavelength.push_back(fieldValue(fields[layout.wave], line) * factor);
    read.flux.push_back(fieldValue(fields[layout.flux], line));
    if (layout.hasError)
      read.error.push_back(fieldValue(fields[layout.error], line));
  } while (cursor.next(line));
}

}  // namespace

void readTextSpectrum(std::string_view bytes, const ImportOptions& options,
                      ImportedSpectrum& spectrum) {
  LineCursor cursor(bytes);
  const Layout layout = findLayout(cursor, options);
  const std::string unit = options.waveUnit.value_or("Angstrom");
  const double factor = angstromPerUnit(unit);
  if (factor == 0)
    throw contentError("unit '" + unit + "' is not one we know");
  readPoints(cursor, layout, factor, spectrum.read);
  spectrum.hdu = -1;
  spectrum.waveColumn = layout.columnName(layout.wave);
  spectrum.fluxColumn = layout.columnName(layout.flux);
  spectrum.errorColumn = layout.hasError ? layout.columnName(layout.error) : "";
  spectrum.waveUnit = options.waveUnit.value_or("");
  spectrum.description = "text, columns " + layout.label(layout.wave) + "," +
                         layout.label(layout.flux) +
                         (layout.hasError ? "," + layout.label(layout.error) : "") +
                         (layout.separator == Separator::Comma       ? " (comma-separated)"
                          : layout.separator == Separator::Semicolon ? " (semicolon-separated)"
                                                                     : "");
}

}  // namespace kora::interchange
