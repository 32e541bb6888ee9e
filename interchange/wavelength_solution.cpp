/*
 * Turns a pixel into a wavelength by a straight line: at pixel crpix it is crval times toAngstrom.
 */
#include "interchange/wavelength_solution.h"

namespace kora::interchange {

double WavelengthSolution::wavelength(double pixel) const {
  return (crval + (pixel - crpix) * cdelt) * toAngstrom;
}

Cards WavelengthSolution::cards() const {
  return {};
}

double angstromPerUnit(const std::string&) {
  return 0;
}

}  // namespace kora::interchange
