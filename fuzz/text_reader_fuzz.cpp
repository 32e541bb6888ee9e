// Any bytes as a text file, read the way the system reads its files: the
// spectrum load's two passes, then the reads in an order the bytes choose.
// Nothing may crash, overrun or hang, and the reading rules that hold for
// every input are checked on the way.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "textio/number_text.h"
#include "textio/text_file.h"

using kora::textio::TextFile;

namespace {

using kora::fuzz::require;

const std::string& scratchFile() {
  static const std::string path = kora::fuzz::scratchPath("fuzz");
  return path;
}

void checkForms(double value) {
  require(kora::textio::FileNumber(value).size() == 23);
  require(!kora::textio::DisplayNumber(value).empty());
}

void checkLine(const std::string& line) {
  require(line.size() <= 80);
  require(line.find('\r') == std::string::npos && line.find('\x1a') == std::string::npos);
}

// The end test consumes nothing, and at the end a real is 0 without a code.
void checkEnd(TextFile& file) {
  kora::textio::clearIoResult();
  if (file.eof()) {
    require(file.readReal() == 0 && kora::textio::ioResult() == 0);
    require(file.eof());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  TextFile file;
  file.bind(scratchFile());

  // Number pass: every line that is not at the end consumes at least one byte.
  file.openRead();
  std::size_t lines = 0;
  while (!file.eof()) {
    require(++lines <= size);
    checkForms(file.readReal());
    checkForms(file.readReal());
    file.skipLine();
  }
  file.close();

  // Text pass, as many lines as the number pass counted.
  file.openRead();
  for (std::size_t i = 0; i < lines; ++i) {
    checkLine(file.readLine(80));
    file.skipLine();
  }

  // Free order, chosen by the bytes themselves.
  file.openRead();
  for (std::size_t i = 0; i < 2 * size + 2; ++i) {
    switch (size == 0 ? 0 : data[i % size] % 4) {
      case 0:
        checkEnd(file);
        break;
      case 1:
        checkForms(file.readReal());
        break;
      case 2:
        checkLine(file.readLine(80));
        break;
      default:
        file.skipLine();
        break;
    }
  }
  file.close();
  kora::textio::clearIoResult();
  ::unlink(scratchFile().c_str());
  return 0;
}
