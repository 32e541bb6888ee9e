/*
 * Turns a spectrum into text, one number at a time. Each double is formatted, parsed again and
 * accepted only if it comes back equal, so a value that fails the round trip ends the whole call
 * with a ToolError.
 */
#include "interchange/ftxt/ftxt_writer.h"

#include <charconv>
#include <cmath>

#include "textio/number_text.h"

namespace kora::interchange {

std::string shortestNumber(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // The sign needs its own test because -0.0 == 0.0 holds. The dereference is reached only once
  // the comparison has shown that a number was parsed.
  if (textio::parseRealToken(text) == value &&
      std::signbit(*textio::parseRealToken(text)) == std::signbit(value)) {
    return text;
  }
  // Not expected (the shortest form is exact, and the window's reader rounds
  // to nearest); the full 17 digits are the fallback.
  result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 16);
  text.assign(buffer, result.ptr);
  if (textio::parseRealToken(text) == value)
    return text;
  // A NaN ends here, since it compares unequal even to itself.
  throw ToolError(ErrorKind::Content,
                  "the value " + text + " cannot be written so that the window reads it back");
}

std::string formatFTxt(const SpectrumPoints& points) {
  std::string text;
  text.reserve(points.size() * 24);
  for (std::size_t i = 0; i < points.size(); ++i) {
    text += shortestNumber(points.wavelength[i]);
    text += ' ';
    text += shortestNumber(points.flux[i]);
    text += "\r\n";
  }
  return text;
}

}  // namespace kora::interchange
