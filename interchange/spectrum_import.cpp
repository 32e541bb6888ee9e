#include "interchange/spectrum_import.h"

namespace kora::interchange {

ImportedSpectrum importSpectrum(const std::string& path, const ImportOptions&) {
  throw ImportError(path + ": not built yet");
}

void cleanSpectrum(ImportedSpectrum&, const ImportOptions&) {}

}  // namespace kora::interchange
