// Tile-compressed FITS images: those cfitsio writes are read; headers that
// Debian 12's cfitsio (4.2) would not survive (a division by a zero tile, a
// heap overrun sized by a huge one) are refused before cfitsio reads them,
// whether the HDU is asked for, met in the search for the first spectrum,
// or counted; and so are HCOMPRESS_1 and PLIO_1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "interchange/fits/compressed_hdu.h"
#include "interchange/import/spectrum_import.h"
#include "interchange/tests/fixtures.h"

namespace kora::interchange::testing {
namespace {

constexpr std::size_t kBlock = 2880, kCard = 80;

struct Compressed {
  std::string type = "RICE_1";
  int bitpix = 32;
  std::vector<std::int64_t> shape = {64};
  std::vector<std::int64_t> tile = {64};
};

// A spectrum 1, 2, 3, ... at 4000, 4001, ... Angstrom in HDU 1, compressed as
// cfitsio compresses it, after an empty primary.
std::string compressedFile(const TempDir& dir, const std::string& name, const Compressed& c) {
  std::remove(dir.path(name).c_str());
  FitsFile file = FitsFile::create(dir.path(name));
  file.createCompressedImage(c.type, c.bitpix, c.shape, c.tile);
  file.writeCard(numberCard("CRVAL1", 4000));
  file.writeCard(numberCard("CDELT1", 1));
  std::int64_t pixels = 1;
  for (const auto n : c.shape)
    pixels *= n;
  file.writePixels(1, ramp(static_cast<std::size_t>(pixels)));
  file.close();
  return dir.path(name);
}

// Where HDU 1's header starts and where its END card is.
std::pair<std::size_t, std::size_t> hdu1Header(const std::string& bytes) {
  std::size_t end = 0;
  while (bytes.compare(end, 8, "END     ") != 0)
    end += kCard;
  const std::size_t start = (end / kBlock + 1) * kBlock;
  end = start;
  while (bytes.compare(end, 8, "END     ") != 0)
    end += kCard;
  return {start, end};
}

// The bytes with HDU 1's card `key` given the value `value` as written
// (added before END when the header has none).
std::string withCard(std::string bytes, const std::string& key, const std::string& value) {
  const auto [start, end] = hdu1Header(bytes);
  const std::string card = rawCard(key, value);
  for (std::size_t at = start; at < end; at += kCard) {
    if (bytes.compare(at, 8, card, 0, 8) == 0) {
      bytes.replace(at, kCard, card);
      return bytes;
    }
  }
  EXPECT_EQ(bytes.compare(end + kCard, kCard, std::string(kCard, ' ')), 0) << "no room for " << key;
  bytes.replace(end + kCard, kCard, bytes.substr(end, kCard));
  bytes.replace(end, kCard, card);
  return bytes;
}

TEST(FitsCompressed, RiceGzip1AndGzip2SpectraAreReadFromDiskAndFromGzip) {
  TempDir dir;
  const Compressed kinds[] = {
      {"RICE_1", 32, {64}, {64}},
      {"RICE_1", 16, {64}, {16}},
      {"GZIP_1", 32, {64}, {64}},
      {"GZIP_2", 16, {64}, {20}},
      {"GZIP_2", 8, {64}, {64}},
      {"RICE_1", 32, {16, 4}, {4, 2}},  // a row of a 2-D image, tiles across it
  };
  for (const auto& kind : kinds) {
    const auto path = compressedFile(dir, "c.fits", kind);
    const auto expected = ramp(static_cast<std::size_t>(kind.shape[0]));
    EXPECT_EQ(importSpectrum(path, {}).clean.flux, expected) << kind.type;
    const auto packed = dir.write("c.fits.gz", gzipped(dir.read("c.fits")));
    EXPECT_EQ(importSpectrum(packed, {}).clean.flux, expected) << kind.type;
    ImportOptions second;
    second.hdu = 1;
    EXPECT_EQ(importSpectrum(path, second).clean.flux, expected) << kind.type;
  }
  // Rice's ZVAL1 and ZVAL2 written the wrong way round: cfitsio swaps them.
  const std::string rice = dir.read(compressedFile(dir, "r.fits", {}));
  const auto swapped =
      dir.write("swapped.fits", withCard(withCard(rice, "ZVAL1", "4"), "ZVAL2", "32"));
  EXPECT_EQ(importSpectrum(swapped, {}).clean.flux, ramp(64));
}

struct Hostile {
  const char* name;
  Compressed image;
  // Key and value as written; a key after '+' adds a card of that keyword.
  std::vector<std::pair<std::string, std::string>> cards;
  std::string message;  // after "FILE: HDU 1: "
};

const Compressed kRice2d{"RICE_1", 32, {4, 8}, {4, 4}};
const Compressed kDithered{"RICE_1", -32, {64}, {64}};

const Hostile kHostile[] = {
    {"tile0", {}, {{"ZTILE1", "0"}}, "its ZTILE1 is 0, not a whole number of 1 or more"},
    {"tileEmpty", {}, {{"ZTILE1", "''"}}, "its ZTILE1 is '', not a whole number of 1 or more"},
    {"tileF", {}, {{"ZTILE1", "F"}}, "its ZTILE1 is F, not a whole number of 1 or more"},
    {"tileHalf", {}, {{"ZTILE1", "0.5"}}, "its ZTILE1 is 0.5, not a whole number of 1 or more"},
    {"tile2Zero", kRice2d, {{"ZTILE2", "0"}}, "its ZTILE2 is 0, not a whole number of 1 or more"},
    {"tileHuge",
     kRice2d,
     {{"ZTILE1", "4611686018427387904"}},
     "its tiles of 4611686018427387904x4 pixels hold more than 2147483647 pixels"},
    {"tileTwice", {}, {{"+ZTILE1", "64"}}, "its ZTILE1 is given 2 times"},
    {"riceBlock0", {}, {{"ZVAL1", "0"}}, "its Rice block size (ZVAL1) is 0, not 16 or 32"},
    {"riceBlock8", {}, {{"ZVAL1", "8"}}, "its Rice block size (ZVAL1) is 8, not 16 or 32"},
    {"ricePixel3",
     {},
     {{"ZVAL2", "3"}},
     "its Rice pixel size (ZVAL2) is 3 bytes, not 1, 2, 4 or 8"},
    {"axes7", {}, {{"ZNAXIS", "7"}}, "its ZNAXIS is 7, not a whole number from 1 to 6"},
    {"axis0", {}, {{"ZNAXIS1", "0"}}, "its ZNAXIS1 is 0, not a whole number of 1 or more"},
    {"tilesAndRows",
     kRice2d,
     {{"ZTILE2", "8"}},
     "its ZNAXISn and ZTILEn make 1 tiles, but it has 2 rows (NAXIS2)"},
    {"bitpix7", {}, {{"ZBITPIX", "7"}}, "its ZBITPIX is 7, not 8, 16, 32, 64, -32 or -64"},
    {"dither0",
     kDithered,
     {{"ZQUANTIZ", "'SUBTRACTIVE_DITHER_1'"}, {"ZDITHER0", "0"}},
     "its ZDITHER0 is 0, not a whole number from 1 to 10000"},
    {"dither10001",
     kDithered,
     {{"ZQUANTIZ", "'SUBTRACTIVE_DITHER_2'"}, {"ZDITHER0", "10001"}},
     "its ZDITHER0 is 10001, not a whole number from 1 to 10000"},
    {"bzip2",
     {},
     {{"ZCMPTYPE", "'BZIP2_1'"}},
     "its compression 'BZIP2_1' (ZCMPTYPE) is not one we read (we read RICE_1, GZIP_1 and "
     "GZIP_2)"},
    {"hcompress",
     {"HCOMPRESS_1", 32, {8, 8}, {4, 4}},
     {},
     "its compression HCOMPRESS_1 is not one we read: the FITS library we use can crash on it "
     "(we read RICE_1, GZIP_1 and GZIP_2)"},
    {"hcompressHugeTile",
     {"HCOMPRESS_1", 32, {4, 8}, {4, 4}},
     {{"ZTILE1", "4611686018427387904"}},
     "its compression HCOMPRESS_1 is not one we read: the FITS library we use can crash on it "
     "(we read RICE_1, GZIP_1 and GZIP_2)"},
    {"naxis1NotANumber", {}, {{"NAXIS1", "x"}}, "its NAXIS1 is x, not a whole number of 0 or more"},
    {"tfieldsHalf",
     {},
     {{"TFIELDS", "2.5"}},
     "its TFIELDS is 2.5, not a whole number of 0 or more"},
    {"plio",
     {"PLIO_1", 16, {64}, {64}},
     {},
     "its compression PLIO_1 is not one we read: the FITS library we use can crash on it (we "
     "read RICE_1, GZIP_1 and GZIP_2)"},
};

void PrintTo(const Hostile& c, std::ostream* out) {
  *out << c.name;
}

class HostileHeaders : public ::testing::TestWithParam<Hostile> {};

// Each case on disk and gzip'd, found by the search, asked for by number,
// and with HDU 0 asked for (cfitsio counts the HDUs by reading them all).
TEST_P(HostileHeaders, AreRefusedBeforeCfitsioReadsThem) {
  const Hostile& c = GetParam();
  TempDir dir;
  std::string bytes = dir.read(compressedFile(dir, "h.fits", c.image));
  for (const auto& [key, value] : c.cards) {
    if (key[0] == '+') {  // one more card of that keyword, before END
      const auto end = hdu1Header(bytes).second;
      bytes.replace(end + kCard, kCard, bytes.substr(end, kCard));
      bytes.replace(end, kCard, rawCard(key.substr(1), value));
    } else {
      bytes = withCard(bytes, key, value);
    }
  }
  const auto path = dir.write("h.fits", bytes);
  const auto packed = dir.write("h.fits.gz", gzipped(bytes));
  ImportOptions first, primary;
  first.hdu = 1;
  primary.hdu = 0;
  for (const auto& file : {path, packed}) {
    for (const auto& options : {ImportOptions{}, first, primary}) {
      EXPECT_EQ(importErrorOf([&] { importSpectrum(file, options); }),
                file + ": HDU 1: " + c.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, HostileHeaders, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The search reads a spectrum before a hostile HDU and never reaches it; one
// after a hostile HDU is never reached either.
// cfitsio sets a table up from memory it never set when a size keyword is
// missing, and reads a file opened from bytes a whole block at a time, past
// bytes that end inside one.
TEST(FitsCompressed, ATableWithoutItsSizeOrCutShortIsRefused) {
  TempDir dir;
  std::string bytes = dir.read(compressedFile(dir, "t.fits", {}));
  const std::size_t naxis = bytes.find("NAXIS   =", hdu1Header(bytes).first);
  std::string noNaxis = bytes;
  noNaxis.replace(naxis, 8, "COMMENT ");
  const auto path = dir.write("n.fits", noNaxis);
  EXPECT_EQ(
      importErrorOf([&] { importSpectrum(path, {}); }),
      path +
          ": HDU 1: its card 3 is not NAXIS: a table's header begins XTENSION, BITPIX, NAXIS, "
          "NAXIS1, NAXIS2, PCOUNT, GCOUNT, TFIELDS");
  const std::size_t data = (hdu1Header(bytes).second / kBlock + 1) * kBlock;
  const auto packed = dir.write("cut.fits.gz", gzipped(bytes.substr(0, data + 8)));
  ImportOptions first;
  first.hdu = 1;
  EXPECT_EQ(importErrorOf([&] { importSpectrum(packed, first); }),
            packed +
                ": HDU 1 has data that end past the end of the file; the file was cut short: copy "
                "or fetch it again");
}

TEST(FitsCompressed, TheSearchStopsAtTheFirstSpectrumAndAtAHostileHeader) {
  TempDir dir;
  std::remove(dir.path("two.fits").c_str());
  {
    FitsFile file = FitsFile::create(dir.path("two.fits"));
    addImage(file, {-32, {3}, ramp(3), {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)}, {}});
    file.createCompressedImage("RICE_1", 32, {8}, {8});
    file.writeCard(numberCard("CRVAL1", 5000));
    file.writeCard(numberCard("CDELT1", 1));
    file.writePixels(1, ramp(8));
    file.close();
  }
  std::string bytes = dir.read(dir.path("two.fits"));
  // The compressed image is HDU 1 here: its header follows the primary's
  // data.
  const auto at = bytes.find("ZTILE1  =");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, kCard, rawCard("ZTILE1", "0"));
  const auto path = dir.write("two.fits", bytes);
  EXPECT_EQ(importSpectrum(path, {}).clean.flux, ramp(3));
  ImportOptions second;
  second.hdu = 1;
  EXPECT_EQ(importErrorOf([&] { importSpectrum(path, second); }),
            path + ": HDU 1: its ZTILE1 is 0, not a whole number of 1 or more");
}

// A Rice tile shorter than the 4 bytes cfitsio reads before it checks, or
// whose data ends before its pixels do (cfitsio reads on past its end); a
// gzip tile whose length does not fit ZBITPIX (cfitsio loses memory on it,
// or leaves pixels unset).
TEST(FitsCompressed, TilesCfitsioWouldMishandleAreRefused) {
  TempDir dir;
  const std::string bytes = dir.read(compressedFile(dir, "t.fits", {}));
  const std::size_t data = (hdu1Header(bytes).second / kBlock + 1) * kBlock;
  const std::pair<char, std::string> cases[] = {
      {2, "its tile 1 holds 2 bytes of Rice-compressed data, fewer than 4"},
      {10, "its tile 1's Rice-compressed data ends before its 64 pixels do"},
  };
  for (const auto& [length, message] : cases) {
    // The first row's COMPRESSED_DATA descriptor: its length, then its offset.
    std::string cut = bytes;
    const char field[4] = {0, 0, 0, length};
    cut.replace(data, 4, field, 4);
    const auto path = dir.write("t.fits", cut);
    EXPECT_EQ(importErrorOf([&] { importSpectrum(path, {}); }), path + ": HDU 1: " + message);
  }
  const std::string gzip = dir.read(compressedFile(dir, "g.fits", {"GZIP_1", 32, {64}, {64}}));
  for (const auto& [bitpix, message] :
       {std::pair<std::string, std::string>{"8",
                                            "its tile 1 holds 256 bytes, not 64 pixels of "
                                            "ZBITPIX 8"},
        {"16", "its tile 1 holds 256 bytes, not 64 pixels of ZBITPIX 16"}}) {
    const auto path = dir.write("g.fits", withCard(gzip, "ZBITPIX", bitpix));
    EXPECT_EQ(importErrorOf([&] { importSpectrum(path, {}); }), path + ": HDU 1: " + message);
  }
}

// cfitsio's Rice decoder followed byte by byte: a Rice code of 0 and then
// zero bytes would send it searching through memory for a one bit.
TEST(FitsCompressed, TheRiceDecoderIsFollowedToItsLastRead) {
  // The first pixel (4 bytes), a block code of 0 (00001), then zeros.
  std::vector<unsigned char> stream = {0, 0, 0, 7, 0x08, 0, 0, 0};
  EXPECT_FALSE(riceReadsWithin(stream.data(), stream.size(), 4, 32, 4));
  // A block code of -1 (00000): equal pixels, nothing more read.
  stream = {0, 0, 0, 7, 0x00};
  EXPECT_TRUE(riceReadsWithin(stream.data(), stream.size(), 32, 32, 4));
  EXPECT_FALSE(riceReadsWithin(stream.data(), stream.size(), 33, 32, 4));
  // 1-byte pixels: one byte before the first code.
  stream = {7, 0x00};
  EXPECT_TRUE(riceReadsWithin(stream.data(), stream.size(), 16, 16, 1));
  EXPECT_FALSE(riceReadsWithin(stream.data(), 1, 16, 16, 1));
}

// cfitsio 4.2 copies a column's name into 70 bytes unchecked: an unquoted
// TTYPEn of 70 characters overran it (found by the fuzzer), in any table.
TEST(FitsCompressed, AColumnNameCfitsioWouldOverrunIsRefused) {
  TempDir dir;
  std::remove(dir.path("t.fits").c_str());
  {
    FitsFile file = FitsFile::create(dir.path("t.fits"));
    file.createImage(8, {});
    file.createBinaryTable("SPEC", {"WAVE", "FLUX"}, {"D", "E"}, {"Angstrom", ""});
    file.writeColumn(1, 1, {4000});
    file.writeColumn(2, 1, {2});
    file.close();
  }
  std::string bytes = dir.read(dir.path("t.fits"));
  const auto at = bytes.find("TTYPE2  =");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, kCard, "TTYPE2  =" + std::string(71, 'N'));
  const auto path = dir.write("t.fits", bytes);
  EXPECT_EQ(importErrorOf([&] { importSpectrum(path, {}); }),
            path + ": HDU 1: its TTYPE2 is 71 characters long, more than 68");
  // A quoted name of 68 characters, the longest a card holds, is read.
  bytes.replace(at, kCard, "TTYPE2  = '" + std::string(68, 'F') + "'");
  const auto quoted = dir.write("q.fits", bytes);
  ImportOptions columns;
  columns.waveColumn = ColumnRef{"", 1};
  columns.fluxColumn = ColumnRef{"", 2};
  EXPECT_EQ(importSpectrum(quoted, columns).clean.flux, (std::vector<double>{2}));
}

TEST(FitsCompressed, TilesAtTheEndOfAnAxisAreShorter) {
  CompressedImage image{"RICE_1", {10, 5}, {4, 2}};
  EXPECT_EQ(image.tilePixels(0), 8);
  EXPECT_EQ(image.tilePixels(2), 4);  // the third along the first axis: 2 wide
  EXPECT_EQ(image.tilePixels(8), 2);  // the last: 2 wide, 1 high
  // Cards that are not a compressed image are no business of the check.
  EXPECT_FALSE(checkRawHeader({rawCard("ZIMAGE", "F"), rawCard("ZTILE1", "0")}));
  EXPECT_FALSE(checkRawHeader({rawCard("NAXIS2", "0")}));
}

}  // namespace
}  // namespace kora::interchange::testing
