#include "interchange/text/text_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "textio/plain_text.h"
#include "textio/text_file.h"

namespace kora::interchange {

namespace {

enum class Separator { Blanks, Comma, Semicolon };

// UTF-8's byte-order mark, which some editors put first in a file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// The fields of a line, the first `most` of them: a line may hold far more
// than are read.
std::vector<std::string_view> splitFields(std::string_view line, Separator separator,
                                          std::size_t most = std::string_view::npos) {
  std::vector<std::string_view> fields;
  if (separator == Separator::Blanks) {
    std::size_t i = 0;
    while (i < line.size() && fields.size() < most) {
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
  while (fields.size() < most) {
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
  return textio::shownCut(token, 40);
}

// A header field as its column's name: quotes around it dropped. Kept as the
// file's own bytes, since a field may be of any length.
std::string_view headerName(std::string_view field) {
  return textio::trimmed(field, "\"");
}

// A column's name in the summary and in messages: cut after 80 bytes, its
// hostile bytes shown.
std::string shownName(std::string_view name) {
  return textio::shownCut(name, 80);
}

std::size_t columnIndex(const ColumnRef& ref, const std::vector<std::string_view>& names,
                        const std::string& what) {
  if (ref.number > 0)
    return static_cast<std::size_t>(ref.number - 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equalsIgnoringCase(names[i], ref.name))
      return i;
  }
  std::string list;
  for (const auto n : names)
    list += (list.empty() ? "" : ", ") + shownName(n);
  throw contentError("has no column '" + shownName(ref.name) + "' (" + what + ")" +
                     (names.empty() ? "; the file has no header line of column names"
                                    : "; its columns are " + list));
}

// Where a file's points are: the separator, the column names of a header
// line (none without one), the first data line, and the columns read.
struct Layout {
  Separator separator = Separator::Blanks;
  std::vector<std::string_view> names;
  Line firstData;
  std::size_t wave = 0, flux = 1, error = 0;
  bool hasError = false;
  std::size_t needed() const { return std::max({wave, flux, error}) + 1; }
  std::string columnName(std::size_t index) const {
    return index < names.size() ? shownName(names[index]) : "column " + std::to_string(index + 1);
  }
  std::string label(std::size_t index) const {
    return index < names.size() ? shownName(names[index]) : std::to_string(index + 1);
  }
};

bool isWord(std::string_view field) {
  return !isMissingMarker(field) && !parseDecimal(field);
}

// Whether the first line is a header of column names: none of the fields the
// run reads from it (the columns chosen by number, 1 and 2 by default) is a
// number, and one at least is a word (a line of missing values is data). Other
// columns may hold words on every line. A column chosen by name is found in a
// header only, which then needs a word somewhere.
bool isHeaderLine(std::string_view line, const ImportOptions& options) {
  const ColumnRef kFirst{"", 1}, kSecond{"", 2};
  const ColumnRef* read[] = {options.waveColumn ? &*options.waveColumn : &kFirst,
                             options.fluxColumn ? &*options.fluxColumn : &kSecond,
                             options.errorColumn ? &*options.errorColumn : nullptr};
  const auto fields = splitFields(line, separatorOf(line));
  bool word = false;
  for (const ColumnRef* ref : read) {
    if (ref == nullptr)
      continue;
    if (ref->number == 0) {
      word = word || std::any_of(fields.begin(), fields.end(), isWord);
      continue;
    }
    const auto index = static_cast<std::size_t>(ref->number - 1);
    if (index >= fields.size())
      continue;
    if (parseDecimal(fields[index]))
      return false;
    word = word || isWord(fields[index]);
  }
  return word;
}

// An optional header line, then the first data line, from which the separator
// is decided.
Layout findLayout(LineCursor& cursor, const ImportOptions& options) {
  Layout layout;
  Line first;
  if (!cursor.next(first))
    throw contentError("holds no data lines");
  const bool hasHeader = isHeaderLine(first.text, options);
  layout.firstData = first;
  if (hasHeader && !cursor.next(layout.firstData))
    throw contentError("holds a header line but no data lines");
  layout.separator = separatorOf(layout.firstData.text);
  if (hasHeader) {
    for (const auto field : splitFields(first.text, layout.separator))
      layout.names.push_back(headerName(field));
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
    const auto fields = splitFields(line.text, layout.separator, needed);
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
  // The text ends at a Ctrl-Z, as the window reads it; a byte-order mark
  // before it is no part of the first line.
  std::string_view text = textio::textBeforeCtrlZ(bytes);
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  LineCursor cursor(text);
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
