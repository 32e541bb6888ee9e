// Any bytes as an anchor file: text, or a normalised FITS file's ANCHORS
// table, then the continuum through what was read. Nothing may crash,
// overrun or hang; a refusal is a ToolError.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"

namespace ix = kora::interchange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    ix::Anchors anchors = bytes.rfind("SIMPLE  =", 0) == 0 ? ix::readAnchorTable(bytes, "fuzz")
                                                           : ix::parseAnchorText(bytes, "fuzz");
    kora::fuzz::require(!anchors.empty() && anchors.size() <= ix::kMaxAnchors);
    // A height for those measured on a spectrum, as a run gives them.
    for (ix::Anchor& a : anchors) {
      kora::fuzz::require(std::isfinite(a.wavelength) && a.wavelength > 0);
      if (a.measured) {
        a.height = 1;
        a.error = 0.1;
      }
    }
    const ix::AnchorCurve curve(anchors);
    for (const ix::Anchor& a : anchors) {
      (void)curve(a.wavelength);
      (void)curve.error(a.wavelength * 1.0001);
    }
  } catch (const ix::ToolError&) {
  }
  return 0;
}
