#pragma once
// The input options that the tools share (--hdu, --row, --columns,
// --wave-unit, --range), parsed the same way for every tool that reads a
// spectrum through this library.
#include <optional>
#include <stdexcept>
#include <string>

#include "interchange/spectrum_import.h"

namespace kora::interchange {

// A command line that cannot be used; the tools exit with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number written as such ("12", "-3"), or nothing.
std::optional<long long> parseWholeNumber(const std::string& text);

// Applies option `name` ("--hdu", ...) with `value` to `options`. Returns false
// when `name` is not an input option; throws UsageError for a bad value.
bool parseInputOption(const std::string& name, const std::string& value, ImportOptions& options);

}  // namespace kora::interchange
