// Any bytes as a text file, read the way the system reads its files: the
// spectrum load's two passes, each line by line and then in runs of lines,
// which must agree, then the reads in an order the bytes choose.
// Nothing may crash, overrun or hang, and the reading rules that hold for
// every input are checked on the way.
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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
  std::vector<double> first, second;
  std::vector<int> codes;
  while (!file.eof()) {
    require(first.size() < size);
    first.push_back(file.readReal());
    second.push_back(file.readReal());
    checkForms(first.back());
    checkForms(second.back());
    file.skipLine();
    codes.push_back(kora::textio::ioResult());
    kora::textio::clearIoResult();
  }
  const std::size_t lines = first.size();

  // The same lines in runs, with the vector scans or without as the bytes
  // choose: the same numbers bit for bit, stopping after each failing line.
  kora::textio::allowVectorScans(size == 0 || data[0] % 2 == 0);
  file.rewind();
  std::vector<double> runFirst(lines), runSecond(lines);
  for (std::size_t line = 0; line < lines;) {
    const std::size_t count =
        file.readRealPairLines(&runFirst[line], &runSecond[line], lines - line);
    const int code = kora::textio::ioResult();
    kora::textio::clearIoResult();
    for (std::size_t i = line; i < line + count; ++i)
      require(codes[i] == 0);
    line += count;
    if (line < lines) {
      require(code != 0 && code == codes[line]);
      ++line;
    }
  }
  kora::textio::allowVectorScans(true);
  for (std::size_t i = 0; i < lines; ++i) {
    require(std::bit_cast<std::uint64_t>(runFirst[i]) == std::bit_cast<std::uint64_t>(first[i]));
    require(std::bit_cast<std::uint64_t>(runSecond[i]) == std::bit_cast<std::uint64_t>(second[i]));
  }
  file.close();

  // Text pass, as many lines as the number pass counted, line by line and in
  // runs of short strings.
  file.openRead();
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < lines; ++i) {
    texts.push_back(file.readLine(80));
    checkLine(texts.back());
    file.skipLine();
  }
  file.rewind();
  std::vector<std::uint8_t> strings(81 * lines);
  for (std::size_t line = 0; line < lines;) {
    bool cut;
    const std::size_t count =
        file.readShortStringLines(&strings[81 * line], 81, 80, lines - line, cut);
    require(count > 0 && kora::textio::ioResult() == 0);
    line += count;
  }
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint8_t* string = &strings[81 * i];
    require(std::string(reinterpret_cast<const char*>(string + 1), string[0]) == texts[i]);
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
