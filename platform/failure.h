#pragma once
// A failure of the system. A handler that meets one stops at the failing step;
// nothing done before it is undone. The event dispatch catches it, shows the
// failure box and returns to the message loop.
#include <stdexcept>
#include <string>
#include <string_view>

namespace kora::platform {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void raiseFailure(const std::string& message);

// Messages of the arithmetic and memory failures, word for word.
inline constexpr char kFloatDivideByZero[] = "Floating point division by zero";
inline constexpr char kFloatInvalid[] = "Invalid floating point operation";
inline constexpr char kFloatOverflow[] = "Floating point overflow";
inline constexpr char kIntDivideByZero[] = "Division by zero";
inline constexpr char kOutOfMemory[] = "Out of memory";

// The text of the failure box: the message, with a full stop appended when the
// message is not empty and its last byte sorts after '.' ("File not found"
// becomes "File not found.", "Disk full." stays as it is).
std::string failureBoxText(std::string_view message);

}  // namespace kora::platform
