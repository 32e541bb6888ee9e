#pragma once
// Fixtures for the interchange tests: a temporary folder, FITS files written
// through cfitsio (by our wrapper), and header cards made by hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/fits/fits_file.h"
#include "interchange/import/spectrum_import.h"
#include "testsupport/scratch_folder.h"

namespace kora::interchange::testing {

namespace fs = std::filesystem;

using TempDir = kora::testing::ScratchFolder;

// An 80-character card; `value` is written as given (quote strings yourself).
inline std::string rawCard(const std::string& key, const std::string& value) {
  std::string card = key;
  card.resize(8, ' ');
  card += "= " + value;
  card.resize(80, ' ');
  return card;
}
inline std::string numberCard(const std::string& key, double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%20.15G", value);
  return rawCard(key, text);
}
inline std::string textCard(const std::string& key, const std::string& value) {
  return rawCard(key, "'" + value + "'");
}

// IRAF multispec cards for the attributes `specs` ("spec1 = \"...\" spec2 =
// ..."), the attribute text cut into cards of 68 characters as IRAF writes it.
inline std::vector<std::string> multispecCards(const std::string& specs,
                                               const std::string& units = "angstroms") {
  const std::string text = "wtype=multispec " + specs;
  std::vector<std::string> cards;
  for (std::size_t at = 0; at < text.size(); at += 68) {
    char key[32];
    std::snprintf(key, sizeof key, "WAT2_%03zu", at / 68 + 1);
    cards.push_back(textCard(key, text.substr(at, 68)));
  }
  for (const auto& card : {textCard("WAT0_001", "system=multispec"),
                           textCard("WAT1_001", "wtype=multispec label=Wavelength units=" + units),
                           textCard("CTYPE1", "MULTISPE"), textCard("CTYPE2", "MULTISPE")}) {
    cards.push_back(card);
  }
  return cards;
}

// An image HDU (the primary when the file is new) with `cards` written before
// the pixels and `after` written after them (so that BSCALE/BZERO/BLANK there
// do not scale the stored values).
struct ImageSpec {
  int bitpix = -64;
  std::vector<std::int64_t> shape;
  std::vector<double> pixels;
  std::vector<std::string> cards;
  std::vector<std::string> after;
};

inline void addImage(FitsFile& file, const ImageSpec& image) {
  file.createImage(image.bitpix, image.shape);
  for (const auto& c : image.cards)
    file.writeCard(c);
  if (!image.pixels.empty())
    file.writePixels(1, image.pixels);
  for (const auto& c : image.after)
    file.writeCard(c);
}

inline std::string writeImageFile(const TempDir& dir, const std::string& name,
                                  const ImageSpec& image) {
  std::remove(dir.path(name).c_str());
  FitsFile file = FitsFile::create(dir.path(name));
  addImage(file, image);
  file.close();
  return dir.path(name);
}

inline std::vector<double> ramp(std::size_t n, double start = 1) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = start + static_cast<double>(i);
  return values;
}

// The message of the ToolError that f throws, "" when none.
inline std::string importErrorOf(auto&& f) {
  try {
    f();
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

// One gzip member holding `bytes`.
inline std::string gzipped(const std::string& bytes) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace kora::interchange::testing
