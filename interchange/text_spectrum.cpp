#include "interchange/text_spectrum.h"

namespace kora::interchange {

void readTextSpectrum(std::string_view, const std::string& name, const ImportOptions&,
                      ImportedSpectrum&) {
  throw ImportError(name + ": text reading is not built yet");
}

}  // namespace kora::interchange
