#include "fit/continuum.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/host_file.h"
#include "platform/real.h"
#include "textio/number_text.h"
#include "textio/plain_text.h"
#include "textio/text_file.h"

namespace kora::fit {

using platform::Extended;

double Continuum(const FitCoefficients& fit, double wavelength) {
  const Extended x = static_cast<Extended>(wavelength) / 1000;
  Extended c = fit.D;
  c = c * x + fit.C;
  c = c * x + fit.B;
  c = c * x + fit.A;
  return static_cast<double>(c);
}

namespace {

// The window writes four lines of 25 bytes; anything near this size is not
// a coefficient file, and reading stops before it could take much memory.
constexpr std::size_t kMaxCoefficientFile = 64 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  platform::raiseFailure("coefficient file " + path + ": " + what);
}

std::string readWhole(const std::string& path) {
  platform::HostFile file;
  // A pipe or a device is refused for what it is, never waited on or read as
  // an empty file.
  if (const int code = file.openRead(path, platform::FileKinds::RegularOnly)) {
    fail(path,
         code == platform::kNotRegularFile ? "is not a regular file" : textio::ioMessage(code));
  }
  std::string bytes(kMaxCoefficientFile + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    const long n = file.read(bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      fail(path, textio::ioMessage(static_cast<int>(-n)));
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  file.close();
  if (size > kMaxCoefficientFile) {
    fail(path,
         "larger than " + std::to_string(kMaxCoefficientFile) + " bytes, not a coefficient file");
  }
  bytes.resize(size);
  return bytes;
}

// The line without the blanks and control bytes around it, as a number read
// skips them.
std::string_view trimmed(std::string_view line) {
  return textio::trimmed(line, [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

// A token shown in a message: cut, and bytes outside printable ASCII as \xHH.
std::string shown(std::string_view token) {
  const std::string s = textio::shownBytes(token.substr(0, 40));
  return token.size() > 40 ? s + "..." : s;
}

}  // namespace

FitCoefficients ReadCoefficientFile(const std::string& hostPath) {
  return ParseCoefficientText(readWhole(hostPath), hostPath);
}

std::string CoefficientFileText(const FitCoefficients& fit) {
  std::string text;
  for (const double value : {fit.A, fit.B, fit.C, fit.D})
    text += textio::FileNumber(value) + "\r\n";
  return text;
}

FitCoefficients ParseCoefficientText(std::string_view bytes, const std::string& hostPath) {
  static constexpr const char* kNames[] = {"A", "B", "C", "D"};
  bytes = textio::textBeforeCtrlZ(bytes);
  const std::vector<std::string_view> lines = textio::splitLines(bytes);
  double values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string line = "line " + std::to_string(i + 1) + " (" + kNames[i] + ")";
    if (i >= lines.size()) {
      fail(hostPath, line + " is missing: the file has " + std::to_string(lines.size()) +
                         " line(s), a coefficient file has four (A, B, C, D)");
    }
    const std::string_view token = trimmed(lines[i]);
    if (token.empty()) {
      fail(hostPath, line + " is empty");
    }
    const std::optional<double> value = textio::parseRealToken(token);
    if (!value) {
      fail(hostPath, line + ": \"" + shown(token) + "\" is not one number");
    }
    values[i] = *value;
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trimmed(lines[i]).empty()) {
      fail(hostPath, "line " + std::to_string(i + 1) +
                         ": more than four lines; a coefficient file holds A, B, C, D only");
    }
  }
  return {values[0], values[1], values[2], values[3]};
}

}  // namespace kora::fit
