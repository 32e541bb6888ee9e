#include "interchange/fits_spectrum.h"

namespace kora::interchange {

void readFitsSpectrum(FitsFile&, const std::string& name, const ImportOptions&, ImportedSpectrum&) {
  throw ImportError(name + ": FITS reading is not built yet");
}

}  // namespace kora::interchange
