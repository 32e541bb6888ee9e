#pragma once
// Headers checked before cfitsio reads them, tile-compressed images above
// all. Debian 12's cfitsio (4.2) reads ZTILEn and ZVALn as soon as it moves
// to an HDU and divides by them and sizes its buffers by them, unchecked: a
// zero tile stops the program with SIGFPE, a huge one overruns the heap; a
// column name of 70 characters overruns its buffer too. So the wrapper reads
// each HDU's header from the file's own bytes first (see FitsFile::moveTo)
// and refuses what cfitsio would not survive; the tiles of a compressed
// image are followed through cfitsio's decoders before cfitsio decodes them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kora::interchange {

// A tile-compressed image as its header describes it, once checked.
struct CompressedImage {
  std::string type;                 // ZCMPTYPE: RICE_1, GZIP_1 or GZIP_2
  std::vector<std::int64_t> axes;   // ZNAXISn
  std::vector<std::int64_t> tiles;  // ZTILEn (the defaults filled in)
  int bitpix = 0;                   // ZBITPIX
  // RICE_1: the block size and bytes a pixel, as cfitsio takes them.
  int riceBlock = 0;
  int ricePixelBytes = 0;

  // How many pixels tile `index` (0-based, a table row each, the first axis
  // fastest) holds: the tiles at an axis's end may be shorter.
  std::int64_t tilePixels(std::int64_t index) const;
};

// What the check needs of one header's raw 80-character cards, added in
// order up to the END card: the compression keywords alone, and the longest
// column name, so that a header of any length is read in bounded memory.
class HeaderCards {
 public:
  void add(std::string_view card);

  // The TTYPEn card with the longest value, and that value's length.
  const std::string& longestNameKey() const { return longestNameKey_; }
  std::size_t longestName() const { return longestName_; }

  // The first cards' keywords and values, as many as a table's size takes.
  static constexpr std::size_t kLeadingCards = 8;
  const std::vector<std::pair<std::string, std::string>>& leading() const { return leading_; }

  // Whether a ZIMAGE card says anything but F.
  bool compressed() const { return compressed_; }
  // How many cards name `key`, and the first one's value (nullopt for a card
  // without '=').
  int count(const std::string& key) const;
  std::optional<std::string> value(const std::string& key) const;

 private:
  struct Entry {
    int count = 0;
    std::optional<std::string> value;
  };
  std::map<std::string, Entry> entries_;
  std::vector<std::pair<std::string, std::string>> leading_;
  bool compressed_ = false;
  std::string longestNameKey_;
  std::size_t longestName_ = 0;
};

// Whether cfitsio 4.2's Rice decoder (fits_rdecomp, or its 2- and 1-byte
// forms), decoding `pixels` pixels in blocks of `block` from the `size`
// bytes at `bytes`, reads only those bytes: it reads ahead of its own end
// test, and a run of zero bytes sends it on through memory until it meets a
// byte that is not zero. Follows its reading step by step.
bool riceReadsWithin(const unsigned char* bytes, std::size_t size, std::int64_t pixels, int block,
                     int pixelBytes);

// The length of what one gzip member holds, as cfitsio's
// uncompress2mem_from_mem inflates it: nullopt when the data is damaged or
// ends early, or holds more than `limit` bytes.
std::optional<std::uint64_t> gzipLength(const unsigned char* bytes, std::size_t size,
                                        std::uint64_t limit);

// Whether a GZIP_1 or GZIP_2 tile of `pixels` pixels that inflates to
// `length` bytes holds what cfitsio expects of the image's ZBITPIX: one
// pixel a |ZBITPIX| / 8 bytes, or 4 (quantized) for floating point.
bool gzipTileFits(const CompressedImage& image, std::int64_t pixels, std::uint64_t length);

// Checks the cards of one header. A column name (TTYPEn) longer than the 69
// characters cfitsio 4.2 copies it into unchecked, or a compressed image
// whose keywords cfitsio would not survive, or of a compression we do not
// read: throws ToolError (kind Content) saying which keyword is wrong and why
// ("its ZTILE1 is 0, not a whole number of 1 or more"); the caller names the
// HDU. Not a compressed image (no ZIMAGE card, or ZIMAGE = F): nullopt.
std::optional<CompressedImage> checkRawHeader(const HeaderCards& cards);
std::optional<CompressedImage> checkRawHeader(const std::vector<std::string>& cards);

}  // namespace kora::interchange
