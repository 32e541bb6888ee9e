#include "interchange/ftxt/ftxt_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  const auto fail = [&](const std::string& what) {
    throw ToolError(ErrorKind::Output, path + ": " + what);
  };
  // The file actually replaced: a symbolic link is followed, so the link
  // stays and its target gets the new text. Anything but a regular file (a
  // device such as /dev/null, a pipe, a folder) is never renamed over.
  std::string target = path;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!force)
      fail("exists; give --force to replace it");
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
      fail(std::string("cannot follow it: ") + std::strerror(errno));
    target = real;
    std::free(real);
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
      fail("is not a regular file; refused (write to standard output with --output -)");
  }
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    fail(std::string("cannot create a file beside it: ") + std::strerror(errno));
  const auto abandon = [&](const std::string& what) {
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what);
  };
  // mkstemp makes the file private; give it the mode a new file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0)
    abandon(std::string("cannot set its mode: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      abandon(std::string("cannot write: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0)
    abandon(std::string("cannot write: ") + std::strerror(errno));
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    fail(std::string("cannot write: ") + std::strerror(errno));
  }
  if (force) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      fail(std::string("cannot replace it: ") + std::strerror(error));
    }
    return;
  }
  // Without --force, a file that appeared meanwhile is still never replaced:
  // the rename refuses an existing name (link() where the file system cannot).
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if ((errno != EINVAL && errno != ENOSYS) || ::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail(error == EEXIST ? "exists; give --force to replace it"
                         : std::string("cannot create it: ") + std::strerror(error));
  }
  ::unlink(temporary.c_str());
}

}  // namespace kora::interchange
