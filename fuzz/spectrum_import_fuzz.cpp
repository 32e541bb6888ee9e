// Any bytes as a spectrum file given to kora-import: content sniffing, the
// text reader, gzip under its cap, and cfitsio with our wavelength solutions
// and tables. Nothing may crash, overrun or hang; a refusal is an
// ToolError; what is accepted is a clean spectrum whose F.txt text reads
// back exactly in the window's grammar.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "interchange/ftxt/binning.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/import/spectrum_import.h"
#include "textio/number_text.h"

namespace ix = kora::interchange;

namespace {

using kora::fuzz::require;

const std::string& scratchFile() {
  static const std::string path = kora::fuzz::scratchPath("import-fuzz");
  return path;
}

// The options vary with the input's length, so that a crash reproduces from
// the input alone.
ix::ImportOptions optionsFor(std::size_t size) {
  ix::ImportOptions o;
  switch (size % 4) {
    case 1:
      o.row = 2;
      break;
    case 2:
      o.hdu = 1;
      break;
    case 3:
      o.waveColumn = ix::ColumnRef{"", 1};
      o.fluxColumn = ix::ColumnRef{"flux", 0};
      o.errorColumn = ix::ColumnRef{"", 3};
      o.waveUnit = "nm";
      o.rangeLow = 0;
      o.rangeHigh = 1e30;
      break;
    default:
      break;
  }
  return o;
}

}  // namespace

// cfitsio asks calloc for whatever a damaged header implies and reports a
// failed allocation as its own error; let it see the null it handles rather
// than stopping the run. Our own allocations go through operator new, which
// still fails loudly (an uncaught std::bad_alloc).
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    const auto s = ix::importSpectrum(scratchFile(), optionsFor(size));
    const auto& c = s.clean;
    require(c.size() > 0 && c.size() == c.flux.size());
    require(static_cast<std::int64_t>(c.size()) + s.dropped.total() ==
            static_cast<std::int64_t>(s.read.size()));
    for (std::size_t i = 0; i < c.size(); ++i) {
      require(std::isfinite(c.wavelength[i]) && std::isfinite(c.flux[i]));
      require(i == 0 || c.wavelength[i - 1] < c.wavelength[i]);
    }
    const auto shown = ix::binPoints(c, 100);
    require(shown.size() == std::min<std::size_t>(c.size(), 100));
    const std::string text = ix::formatFTxt(shown);
    std::size_t start = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const std::size_t end = text.find("\r\n", start);
      require(end != std::string::npos && end - start <= 80);
      const std::string line = text.substr(start, end - start);
      const std::size_t blank = line.find(' ');
      require(kora::textio::parseRealToken(line.substr(0, blank)) == shown.wavelength[i]);
      require(kora::textio::parseRealToken(line.substr(blank + 1)) == shown.flux[i]);
      start = end + 2;
    }
    require(start == text.size());
  } catch (const ix::ToolError&) {
  }
  ::unlink(scratchFile().c_str());
  return 0;
}
