/*
 * Turns raw text into the pieces its callers need: ASCII case changes, trimmed views, lines,
 * decimal numbers and printable forms of arbitrary bytes. Number parsing copies a token into a
 * normalized string while checking its grammar, then hands that string to std::from_chars. The
 * functions keep no state between calls. Trimming and line splitting return views into the
 * caller's bytes, so those bytes must outlive the result, while the other text functions build new
 * strings.
 */
#include "textio/plain_text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kora::textio {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

char upperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appends the digits at `i` to `out`; returns how many there were.
std::size_t takeDigits(std::string_view token, std::size_t& i, std::string& out) {
  std::size_t count = 0;
  for (; i < token.size() && isDigit(token[i]); ++i, ++count)
    out += token[i];
  return count;
}

}  // namespace

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string upper(std::string_view text) {
  std::string made(text);
  std::transform(made.begin(), made.end(), made.begin(), upperChar);
  return made;
}

std::string lower(std::string_view text) {
  std::string made(text);
  std::transform(made.begin(), made.end(), made.begin(), lowerChar);
  return made;
}

// The sizes are compared first because std::equal takes the length from `a` alone and would read
// past a shorter `b`.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerChar(x) == lowerChar(y);
         });
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  // Text made only of blanks leaves here, as substr throws when its start is npos. Otherwise " \t
  // a b \t" has first 3 and last 5, so three characters, "a b", remain.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trimmed(std::string_view text, bool (*skipped)(char)) {
  while (!text.empty() && skipped(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && skipped(text.back()))
    text.remove_suffix(1);
  return text;
}

// The token is rebuilt because std::from_chars accepts neither a leading "+" nor a "D" exponent:
// "+1.5D3" becomes "1.5e3" and gives 1500.
std::optional<double> parseDecimal(std::string_view token) {
  std::string text;
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-')
      text += '-';
    ++i;
  }
  std::size_t digits = takeDigits(token, i, text);
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    digits += takeDigits(token, i, text);
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and an empty
  // token do not.
  if (digits == 0)
    return std::nullopt;
  if (i < token.size() && (upperChar(token[i]) == 'E' || upperChar(token[i]) == 'D')) {
    text += 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
      text += token[i++];
    // Without this test std::from_chars would read "1e" as 1 and stop before the "e".
    if (takeDigits(token, i, text) == 0)
      return std::nullopt;
  }
  if (i != token.size())
    return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: a huge magnitude is not finite; a tiny one is 0.
    const bool negative = text[0] == '-';
    if (text.find("e-") != std::string::npos)
      return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string shownBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and could not index kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126 || c == '\\') {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    std::size_t next = end + 1;
    // CR LF is one line end, so "a\r\n\nb" gives "a", "" and "b".
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
      ++next;
    text.remove_prefix(next);
  }
  return lines;
}

// The cut comes before the escaping, so it cannot split a \xHH group; the result may therefore be
// longer than `most` characters.
std::string shownCut(std::string_view text, std::size_t most) {
  std::string shown = shownBytes(text.substr(0, most));
  if (text.size() > most)
    shown += "\xE2\x80\xA6";  // "…" in UTF-8
  return shown;
}

}  // namespace kora::textio
