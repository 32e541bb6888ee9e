#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/picture.h"

namespace kora::platform {
namespace {

// The shipped background: a 24-bit bitmap the size of the plot image, light
// enough for black labels and the blue and red overlays to stand out.
TEST(BackgroundTest, ShippedBitmapIsALight800By480Bitmap) {
  setenv("KORA_DIR", KORA_SHARE_DIR, 1);
  std::ifstream in(KORA_SHARE_DIR "/initialBMP.bmp", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24u) << "bits per pixel";

  Picture picture;
  picture.loadFromFile("C:\\KORA\\initialBMP.bmp");
  ASSERT_EQ(picture.width(), 800);
  ASSERT_EQ(picture.height(), 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const TColor color = picture.pixel(x, y);
      for (int shift : {0, 8, 16})
        ASSERT_GE((color >> shift) & 0xff, 0xC0u) << "(" << x << "," << y << ")";
    }
  }
  EXPECT_NE(picture.pixel(0, 0), picture.pixel(400, 240)) << "a border around the field";
}

}  // namespace
}  // namespace kora::platform
