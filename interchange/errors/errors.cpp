/*
 * Joins reason and advice into the message but also keeps them apart, so that altered copies are
 * rebuilt from the parts.
 */
#include "interchange/errors/errors.h"

namespace kora::interchange {

ToolError::ToolError(ErrorKind kind, const std::string& what, const std::string& advice)
    : std::runtime_error(advice.empty() ? what : what + "; " + advice),
      kind_(kind),
      reason_(what),
      advice_(advice) {}

ToolError ToolError::within(const std::string& prefix) const {
  // Built from reason_, since what() already ends with any advice and would repeat it.
  return ToolError(kind_, prefix + reason_, advice_);
}

ToolError ToolError::advising(const std::string& advice) const {
  return advice_.empty() ? ToolError(kind_, reason_, advice) : *this;
}

}  // namespace kora::interchange
