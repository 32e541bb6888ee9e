/*
 * Looks up keywords in the current HDU and formats shapes and column names as short text for
 * messages.
 */
#include "interchange/fits/fits_header.h"

#include "textio/plain_text.h"

namespace kora::interchange {

std::optional<double> FitsHeader::number(const std::string& key) const {
  if (!has(key))
    return std::nullopt;
  // The keyword is known to be present here, so a value that is not a number throws instead of
  // passing for a missing one.
  return file_.keyDouble(key);
}

std::string FitsHeader::text(const std::string& key) const {
  return has(key) ? fitsName(file_.keyString(key)) : std::string();
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0)
      text += "x";
    text += std::to_string(shape[i]);
  }
  return text;
}

std::string emptyAxis(const std::vector<std::int64_t>& shape) {
  // A shape with no axes also gives "", so readImageHdu rules out a header-only HDU before asking.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 1)
      return "NAXIS" + std::to_string(i + 1) + " = " + std::to_string(shape[i]);
  }
  return "";
}

std::string columnList(const std::vector<FitsColumn>& columns) {
  std::string text;
  for (const auto& c : columns)
    text += (text.empty() ? "" : ", ") + fitsName(c.name);
  return text.empty() ? "none" : text;
}

std::string fitsName(const std::string& name) {
  return std::string(textio::trimmed(name, " "));
}

}  // namespace kora::interchange
