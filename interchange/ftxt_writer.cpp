/*
 * Placeholder bodies: points come back unchanged, both text functions return an empty string and
 * the file function does nothing.
 */
#include "interchange/ftxt_writer.h"

namespace kora::interchange {

SpectrumPoints binPoints(const SpectrumPoints& points, std::size_t) {
  return points;
}
std::string shortestNumber(double) {
  return {};
}
std::string formatFTxt(const SpectrumPoints&) {
  return {};
}
void writeFileAtomically(const std::string&, const std::string&, bool) {}

}  // namespace kora::interchange
