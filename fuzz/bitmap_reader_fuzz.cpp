// Any bytes as a bitmap file of the fixed folder, read the way every render
// reads the background and every press the snapshot. A failure of the system
// ("Bitmap image is not valid") is an expected outcome; a crash, an overrun
// or a hang is a finding. A bitmap that loads must come back pixel for pixel
// through the snapshot's save and load.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/picture.h"

namespace {

namespace fs = std::filesystem;
using kora::platform::Picture;

using kora::fuzz::require;

fs::path folder;

// Beyond this the round trip compares a sample of the rows.
constexpr long long kComparedPixels = 1 << 20;

bool samePixels(const Picture& a, const Picture& b) {
  if (a.width() != b.width() || a.height() != b.height())
    return false;
  const long long pixels = static_cast<long long>(a.width()) * a.height();
  const int rowStep = pixels <= kComparedPixels ? 1 : a.height() / 16 + 1;
  for (int y = 0; y < a.height(); y += rowStep) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y))
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kora::fuzz::headlessQt();
  folder = kora::fuzz::makeFixedFolder("bitmap");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(folder / "initialBMPX.bmp", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Picture picture;
  try {
    picture.loadFromFile("C:\\KORA\\initialBMPX.bmp");
  } catch (const kora::platform::Failure&) {
    require(picture.empty());
    return 0;
  }
  require(!picture.empty() && picture.width() > 0 && picture.height() > 0);

  picture.saveToFile("C:\\KORA\\copy.bmp");
  Picture copy;
  copy.loadFromFile("C:\\KORA\\copy.bmp");
  require(samePixels(picture, copy));
  return 0;
}
