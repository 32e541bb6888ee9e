#include "interchange/ftxt/ftxt_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/host_file.h"
#include "textio/number_text.h"

namespace kora::interchange {

SpectrumPoints binPoints(const SpectrumPoints& points, std::size_t maxPoints) {
  const std::size_t m = points.size();
  if (maxPoints == 0 || m <= maxPoints)
    return points;
  const bool hasError = points.error.size() == m;
  SpectrumPoints binned;
  binned.wavelength.reserve(maxPoints);
  binned.flux.reserve(maxPoints);
  // m = q * n + r: the first r runs take q + 1 points, the others q.
  const std::size_t q = m / maxPoints, r = m % maxPoints;
  std::size_t start = 0;
  for (std::size_t run = 0; run < maxPoints; ++run) {
    const std::size_t length = q + (run < r ? 1 : 0);
    long double w = 0, f = 0, e = 0;
    for (std::size_t i = start; i < start + length; ++i) {
      w += points.wavelength[i];
      f += points.flux[i];
      if (hasError)
        e += static_cast<long double>(points.error[i]) * points.error[i];
    }
    const auto n = static_cast<long double>(length);
    binned.wavelength.push_back(static_cast<double>(w / n));
    binned.flux.push_back(static_cast<double>(f / n));
    if (hasError)
      binned.error.push_back(static_cast<double>(std::sqrt(e) / n));
    start += length;
  }
  return binned;
}

std::string shortestNumber(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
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

void writeFileAtomically(const std::string& path, const std::string& text, bool force) {
  // A link is followed (the link stays, its target gets the new text);
  // anything but a regular file is never renamed over. An existing output is
  // the user's data: the new text is on the disk before it replaces it.
  using platform::BesideFailure;
  const platform::BesideResult result = platform::writeFileBeside(
      path, text, force ? platform::BesideMode::CreateOrReplace : platform::BesideMode::Create,
      platform::Sync::WhenReplacing);
  const std::string why = std::strerror(result.err);
  std::string what;
  switch (result.failure) {
    case BesideFailure::None:
      return;
    case BesideFailure::Exists:
      what = "exists; give --force to replace it";
      break;
    case BesideFailure::NotRegularFile:
      what = "is not a regular file; refused (write to standard output with --output -)";
      break;
    case BesideFailure::CannotFollow:
      what = "cannot follow it: " + why;
      break;
    case BesideFailure::CannotCreateBeside:
      what = "cannot create a file beside it: " + why;
      break;
    case BesideFailure::CannotSetMode:
      what = "cannot set its mode: " + why;
      break;
    case BesideFailure::CannotWrite:
    case BesideFailure::CannotOpenExisting:
      what = "cannot write: " + why;
      break;
    case BesideFailure::CannotReplace:
      what = "cannot replace it: " + why;
      break;
    case BesideFailure::CannotCreate:
      what = "cannot create it: " + why;
      break;
  }
  throw ToolError(ErrorKind::Output, path + ": " + what);
}

}  // namespace kora::interchange
