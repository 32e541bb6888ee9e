#pragma once
// The tools' failures. Code branches on an error's kind and advice, never on
// its message, which is for people: "FILE: what is wrong; give --OPTION".
#include <stdexcept>
#include <string>

namespace kora::interchange {

enum class ErrorKind {
  Input,       // the input cannot be opened, read or decompressed
  Fits,        // cfitsio refused the file; the message is cfitsio's own
  NoSpectrum,  // the part of the file looked at holds nothing we read as a spectrum
  Content,     // the file holds a spectrum we cannot use as it stands
  Output,      // an output cannot be made or written
};

class ToolError : public std::runtime_error {
 public:
  // `advice`, when given, names what the user can do and ends the message
  // after "; ".
  ToolError(ErrorKind kind, const std::string& what, const std::string& advice = {});

  ErrorKind kind() const { return kind_; }
  const std::string& advice() const { return advice_; }
  // The failure as it stands before its advice.
  const std::string& reason() const { return reason_; }

  // The same failure with `prefix` before it ("FILE: ", "HDU 2 ").
  ToolError within(const std::string& prefix) const;
  // The same failure with `advice`; an error that already advises keeps its own.
  ToolError advising(const std::string& advice) const;

 private:
  ErrorKind kind_;
  std::string reason_, advice_;
};

// A command line that cannot be used; the tools exit with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kora::interchange
