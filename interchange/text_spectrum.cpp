/*
 * Turns the bytes of a text table into wavelength, flux and optional error values of a spectrum. A
 * cursor hands out one useful line at a time; the first decides whether there is a header, and the
 * first data line fixes the separator for the whole file. The chosen columns are then resolved to
 * indexes, and each data line is split, checked for enough fields and parsed into the output
 * vectors. Lines and fields are views into the caller's bytes, so those must stay alive during the
 * read. Failures are thrown as ImportError without the file name, which the entry point adds in
 * one place.
 */
#include "interchange/text_spectrum.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace kora::interchange {

namespace {

enum class Separator { Blanks, Comma, Semicolon };

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// A run of blanks counts as one separator and gives no empty field. With a comma or semicolon,
// each mark separates: "1,,3" gives three fields, the middle one empty and so a missing value, and
// "1,2," also gives three.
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
    // The last field has no mark after it, so npos is passed on as the length and substr takes the
    // rest of the line.
    fields.push_back(trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return fields;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: tolower is undefined for a negative char, which bytes above 127 can
           // be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Tokens that stand for a missing value: the point is dropped, not refused.
bool isMissingMarker(std::string_view token) {
  // Must come first, as front() needs a token that is not empty.
  if (token.empty())
    return true;
  // A sign is accepted only before these three words: "-inf" is missing, while "-na" is not a
  // marker and is later refused as a number.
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

// A decimal number: sign, digits with an optional ".", an optional E or D
// exponent. Empty when the token is not one; infinite when beyond a double.
std::optional<double> parseNumber(std::string_view token) {
  // The token is rebuilt in the form from_chars accepts, which takes no leading "+" and no D
  // exponent: "+1.5D+03" becomes "1.5e+03" and gives 1500.
  std::string text;
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-')
      text += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
    text += token[i++];
    ++digits;
  }
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
      text += token[i++];
      ++digits;
    }
  }
  // Digits on either side of the point will do, so "5." and ".5" pass, but "." or a lone sign does
  // not.
  if (digits == 0)
    return std::nullopt;
  if (i < token.size() &&
      (token[i] == 'e' || token[i] == 'E' || token[i] == 'd' || token[i] == 'D')) {
    text += 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
      text += token[i++];
    std::size_t exponentDigits = 0;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
      text += token[i++];
      ++exponentDigits;
    }
    if (exponentDigits == 0)
      return std::nullopt;
  }
  // Anything left over refuses the whole token, so "12abc" is not read as 12.
  if (i != token.size())
    return std::nullopt;
  double value = 0;
  // When the result is out of range, from_chars leaves value unchanged, so that case needs its own
  // return: "1e-400" gives 0 and "-1e400" minus infinity.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: a huge magnitude is not finite; a tiny one is 0 to us.
    const bool huge = text.find("e-") == std::string::npos;
    if (!huge)
      return text[0] == '-' ? -0.0 : 0.0;
    return text[0] == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  }
  if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Only the first character that is not blank decides, so an indented comment is skipped, but a "#"
// after data stays part of the line's fields.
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
      // Counted before the line is filtered, so numbers in messages match the file even after
      // blank or comment lines.
      ++number_;
      const std::string_view text = bytes_.substr(at_, end - at_);
      // Steps over the LF of a CR LF pair, which would otherwise count as an extra empty line.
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

// Makes a token fit for a message: bytes outside printable ASCII become \xNN. The cut at 40 counts
// the token's bytes, so the escaped text can be longer.
std::string shown(std::string_view token) {
  std::string text;
  for (char c : token.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      text += hex;
    }
  }
  return token.size() > 40 ? text + "..." : text;
}

// A positive number is 1-based and returned as an index without a check against the names; a line
// too short for it is refused during reading. Otherwise the name is looked up without regard to
// case, and the first of duplicate names wins.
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
  throw ImportError("has no column '" + ref.name + "' (" + what + ")" +
                    (names.empty() ? "; the file has no header line of column names"
                                   : "; its columns are " + list));
}

}  // namespace

void readTextSpectrum(std::string_view bytes, const std::string& name, const ImportOptions& options,
                      ImportedSpectrum& spectrum) {
  try {
    LineCursor cursor(bytes);
    Line first, line;
    if (!cursor.next(first))
      throw ImportError("holds no data lines");
    // An optional header line: a first line that is not all numbers.
    const auto looksNumeric = [](std::string_view line) {
      Separator s = line.find(',') != std::string_view::npos   ? Separator::Comma
                    : line.find(';') != std::string_view::npos ? Separator::Semicolon
                                                               : Separator::Blanks;
      // One field that is neither a number nor a missing marker makes the line a header; a line of
      // markers alone counts as data.
      for (auto field : splitFields(line, s)) {
        if (!isMissingMarker(field) && !parseNumber(field))
          return false;
      }
      return true;
    };
    const bool hasHeader = !looksNumeric(first.text);
    Line firstDataLine = first;
    if (hasHeader && !cursor.next(firstDataLine))
      throw ImportError("holds a header line but no data lines");
    const std::string_view sample = firstDataLine.text;
    const Separator separator = sample.find(',') != std::string_view::npos   ? Separator::Comma
                                : sample.find(';') != std::string_view::npos ? Separator::Semicolon
                                                                             : Separator::Blanks;
    std::vector<std::string> names;
    if (hasHeader) {
      // The header is split with the data's separator, so a header "wave flux" above
      // comma-separated data gives one name, "wave flux".
      for (auto field : splitFields(first.text, separator)) {
        std::string n(field);
        // Quotes around names are dropped.
        n.erase(std::remove(n.begin(), n.end(), '"'), n.end());
        names.push_back(n);
      }
    }
    const std::size_t wave =
        options.waveColumn ? columnIndex(*options.waveColumn, names, "wavelength") : 0;
    const std::size_t flux =
        options.fluxColumn ? columnIndex(*options.fluxColumn, names, "flux") : 1;
    const bool hasError = options.errorColumn.has_value();
    const std::size_t error = hasError ? columnIndex(*options.errorColumn, names, "error") : 0;
    // The highest index read, plus one: by default max(0, 1, 0) + 1 = 2, and with the error in
    // column 5 it is 5.
    const std::size_t needed = std::max({wave, flux, error}) + 1;

    std::string unit = options.waveUnit.value_or("Angstrom");
    const double factor = angstromPerUnit(unit);
    if (factor == 0)
      throw ImportError("unit '" + unit + "' is not one we know");

    auto& read = spectrum.read;
    const double missing = std::numeric_limits<double>::quiet_NaN();
    // The cursor has already passed the first data line, so the loop handles it before asking for
    // the next.
    line = firstDataLine;
    do {
      // Checked before adding, so exactly the maximum is allowed and one more data line throws,
      // even if its values are missing.
      if (static_cast<std::int64_t>(read.wavelength.size()) >= kMaxSpectrumPoints) {
        throw ImportError("holds more than " + std::to_string(kMaxSpectrumPoints) + " points");
      }
      const auto fields = splitFields(line.text, separator);
      if (fields.size() < needed) {
        throw ImportError("line " + std::to_string(line.number) + " has " +
                          std::to_string(fields.size()) + " column" +
                          (fields.size() == 1 ? "" : "s") + ", fewer than the " +
                          std::to_string(needed) + " needed");
      }
      auto value = [&](std::size_t column) {
        const std::string_view token = fields[column];
        if (isMissingMarker(token))
          return missing;
        const auto number = parseNumber(token);
        if (!number) {
          throw ImportError("line " + std::to_string(line.number) + ": '" + shown(token) +
                            "' is not a number");
        }
        return *number;
      };
      // A missing wavelength is NaN and stays NaN after the unit factor, so the vectors keep one
      // entry per data line.
      read.wavelength.push_back(value(wave) * factor);
      read.flux.push_back(value(flux));
      if (hasError)
        read.error.push_back(value(error));
    } while (cursor.next(line));
    auto columnName = [&](std::size_t index) {
      return index < names.size() ? names[index] : "column " + std::to_string(index + 1);
    };
    spectrum.hdu = -1;
    spectrum.waveColumn = columnName(wave);
    spectrum.fluxColumn = columnName(flux);
    spectrum.errorColumn = hasError ? columnName(error) : "";
    // Left empty when no unit was given, although the values were then converted as Angstrom.
    spectrum.waveUnit = options.waveUnit.value_or("");
    // Shorter than columnName for the summary: without a header the defaults read "text, columns
    // 1,2".
    auto label = [&](std::size_t index) {
      return index < names.size() ? names[index] : std::to_string(index + 1);
    };
    spectrum.description = "text, columns " + label(wave) + "," + label(flux) +
                           (hasError ? "," + label(error) : "") +
                           (separator == Separator::Comma       ? " (comma-separated)"
                            : separator == Separator::Semicolon ? " (semicolon-separated)"
                                                                : "");
  } catch (const ImportError& e) {
    // The messages above start with a verb so that they read on from the name, as in "name: holds
    // no data lines". Points added before the failure stay in the spectrum.
    throw ImportError(name + ": " + e.what());
  }
}

}  // namespace kora::interchange
