/*
 * Splits the command line into option and operand items, and turns input options into
 * ImportOptions. splitCommandLine knows only which options are flags and does not judge the
 * others; parseInputOption checks names and values and reports an option that is not its own by
 * returning false. Bad values end in a UsageError. Numbers must use up their whole text, so
 * trailing characters are refused.
 */
#include "interchange/options/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "interchange/solution/wavelength_solution.h"
#include "platform/fixed_folder.h"

namespace kora::interchange {

namespace {

std::optional<double> realNumber(const std::string& text) {
  double value = 0;
  // std::from_chars does not accept a leading plus sign, so one is stepped over: "+5000" reads as
  // 5000. It does accept "inf" and "nan", which is why the result is tested for being finite.
  const char* start = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const auto result = std::from_chars(start, text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

ColumnRef columnRef(const std::string& text) {
  if (text.empty())
    throw UsageError("--columns: an empty column");
  ColumnRef ref;
  // A whole number is taken as a position, even if a column bears that name: "2" is column 2,
  // "FLUX" a name.
  if (const auto n = parseWholeNumber(text)) {
    if (*n < 1 || *n > 100000)
      throw UsageError("--columns: column numbers start at 1");
    ref.number = static_cast<int>(*n);
  } else {
    ref.name = text;
  }
  return ref;
}

}  // namespace

// The order of the tests matters. "--" ends the options once; "-" and "-x" are operands; flags are
// matched before a value is looked for, so they never swallow the next argument. "--row=3" and
// "--row 3" give the same item.
std::vector<CommandLineItem> splitCommandLine(int argc, char** argv,
                                              const std::vector<std::string>& flags) {
  std::vector<CommandLineItem> items;
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--" && !optionsEnded) {
      optionsEnded = true;  // what follows is operands only, "--" and "--x" too
    } else if (optionsEnded || a.size() <= 2 || a.compare(0, 2, "--") != 0) {
      items.push_back({"", a});
    } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      items.push_back({a, ""});
    } else if (const auto eq = a.find('='); eq != std::string::npos) {
      items.push_back({a.substr(0, eq), a.substr(eq + 1)});
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even if it begins with "--"; the increment keeps
      // it from being read again.
      items.push_back({a, args[++i]});
    } else {
      throw UsageError(a + " needs a value");
    }
  }
  return items;
}

std::string toolsFolder(const std::optional<std::string>& dir) {
  const auto folder = platform::toolsFixedFolder(dir);
  if (!folder)
    throw ToolError(ErrorKind::Output, "no folder: set KORA_DIR or HOME, or give --dir");
  return *folder;
}

// Takes a minus sign but no plus; empty text, "12a" and a value beyond long long give nullopt.
std::optional<long long> parseWholeNumber(const std::string& text) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// False means the name is not an input option, leaving it to the caller; a known name with a bad
// value throws.
bool parseInputOption(const std::string& name, const std::string& value, ImportOptions& o) {
  if (name == "--hdu") {
    if (const auto n = parseWholeNumber(value)) {
      if (*n < 0 || *n > 100000)
        throw UsageError("--hdu: HDU numbers start at 0");
      o.hdu = static_cast<int>(*n);
    } else if (!value.empty()) {
      o.hduName = value;
    } else {
      throw UsageError("--hdu needs a number or a name");
    }
  } else if (name == "--row") {
    const auto n = parseWholeNumber(value);
    if (!n || *n < 1 || *n > 1000000000)
      throw UsageError("--row needs a whole number of 1 or more");
    o.row = static_cast<int>(*n);
  } else if (name == "--columns") {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      const auto comma = value.find(',', start);
      // Empty parts are kept, so "1,,3" has three parts and columnRef refuses the middle one.
      parts.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
    if (parts.size() < 2 || parts.size() > 3)
      throw UsageError("--columns needs W,F or W,F,E");
    o.waveColumn = columnRef(parts[0]);
    o.fluxColumn = columnRef(parts[1]);
    if (parts.size() == 3)
      o.errorColumn = columnRef(parts[2]);
  } else if (name == "--wave-unit") {
    // A factor of 0 marks an unknown unit.
    if (angstromPerUnit(value) == 0) {
      throw UsageError("--wave-unit: '" + value + "' is not a unit we know (Angstrom, nm, um, m)");
    }
    o.waveUnit = value;
  } else if (name == "--range") {
    const auto colon = value.find(':');
    // Splits at the first colon. "5000:" and "1:2:3" fail as numbers, while equal ends such as
    // "5000:5000" are accepted.
    const auto low = colon == std::string::npos ? std::nullopt : realNumber(value.substr(0, colon));
    const auto high =
        colon == std::string::npos ? std::nullopt : realNumber(value.substr(colon + 1));
    if (!low || !high || *low > *high)
      throw UsageError("--range needs W1:W2 with W1 <= W2");
    o.rangeLow = low;
    o.rangeHigh = high;
  } else {
    return false;
  }
  return true;
}

}  // namespace kora::interchange
