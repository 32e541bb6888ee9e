/*
 * Throws failures and words their box text.
 */
#include "platform/failure.h"

namespace kora::platform {

void raiseFailure(const std::string& message) {
  throw Failure(message);
}

std::string failureBoxText(std::string_view message) {
  std::string text(message);
  // '!' and ')' sort before '.', so "Stop!" gets no full stop; the cast makes bytes above 127
  // count as after it.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
    text += '.';
  return text;
}

}  // namespace kora::platform
