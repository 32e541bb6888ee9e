#include "interchange/fits/compressed_hdu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include <zlib.h>

#include "interchange/errors/errors.h"
#include "interchange/solution/header_cards.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

// Tile-compressed images have at most this many axes (cfitsio's
// MAX_COMPRESS_DIM).
constexpr int kMaxAxes = 6;
// cfitsio counts a tile's pixels in an int.
constexpr double kMaxTilePixels = 2147483647.0;
// The length of cfitsio's table of dithering offsets (N_RANDOM).
constexpr double kMaxDither = 10000;
// The largest double below 2^63: a whole number up to it fits a 64-bit
// integer.
constexpr double kLargestWhole = 9223372036854774784.0;
// The longest column name a card can quote.
constexpr std::size_t kMaxColumnName = 68;
constexpr const char* kWeRead = "we read RICE_1, GZIP_1 and GZIP_2";

[[noreturn]] void refuse(const std::string& what) {
  throw ToolError(ErrorKind::Content, what);
}

std::string trimmed(std::string_view text) {
  return std::string(textio::trimmed(text, " "));
}

using textio::upper;

// A card's keyword as cfitsio finds it: up to the first blank or '=', in
// upper case (so that no spelling cfitsio might match escapes the check).
std::string keyOf(std::string_view card) {
  return upper(card.substr(0, card.find_first_of(" =")));
}

// The value of a card, after its '=' and before its comment, without the
// blanks around it; nullopt when the card has no '=' after its keyword.
std::optional<std::string> valueOf(std::string_view card) {
  const auto end = card.find_first_of(" =");
  if (end == std::string::npos)
    return std::nullopt;
  const auto equals = card.find_first_not_of(' ', end);
  if (equals == std::string::npos || card[equals] != '=')
    return std::nullopt;
  std::string value;
  bool quoted = false;
  for (std::size_t i = equals + 1; i < card.size(); ++i) {
    const char c = card[i];
    if (c == '\'')
      quoted = !quoted;
    if (c == '/' && !quoted)
      break;
    value += c;
  }
  return trimmed(value);
}

// A FITS number, written whole ("12", "+4", "4.0", "1E3", "2D1").
std::optional<double> numberOf(const std::string& text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0)
    return std::nullopt;
  std::string plain = text;
  if (i < text.size() && std::strchr("EeDd", text[i]) != nullptr) {
    plain[i] = 'E';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (digits() == 0)
      return std::nullopt;
  }
  if (i != text.size())
    return std::nullopt;
  return std::strtod(plain.c_str(), nullptr);
}

// A string value as cfitsio reads one: the text between the quotes (a
// doubled quote standing for one) without trailing blanks; an unquoted value
// as it stands.
std::string textOf(const std::string& value) {
  if (value.empty() || value[0] != '\'')
    return value;
  const std::string text = unquotedText(value);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The keywords cfitsio reads for a compressed image, each of which must
// appear once, so that whichever card cfitsio finds is the one checked.
bool isCompressionKey(const std::string& key) {
  static const char* const kKeys[] = {"ZIMAGE", "ZCMPTYPE", "ZBITPIX",  "ZNAXIS",  "NAXIS2",
                                      "ZVAL1",  "ZVAL2",    "ZQUANTIZ", "ZDITHER0"};
  for (const char* k : kKeys) {
    if (key == k)
      return true;
  }
  // ZTILEn and ZNAXISn, n from 1 to 6.
  const auto numbered = [&](std::string_view stem) {
    return key.size() == stem.size() + 1 && key.compare(0, stem.size(), stem) == 0 &&
           key.back() >= '1' && key.back() <= '0' + kMaxAxes;
  };
  return numbered("ZTILE") || numbered("ZNAXIS");
}

class Keywords {
 public:
  explicit Keywords(const HeaderCards& cards) : cards_(cards) {}

  bool has(const std::string& key) const { return cards_.count(key) > 0; }

  // The value of `key`, "" for a card without one; throws when the card is
  // missing or repeated.
  std::string one(const std::string& key) const {
    const int count = cards_.count(key);
    if (count == 0)
      refuse("it is a compressed image without " + key);
    if (count > 1)
      refuse("its " + key + " is given " + std::to_string(count) + " times");
    return cards_.value(key).value_or("");
  }

  // The value of `key` as a whole number from `low` to `high`; throws saying
  // it is not `expected`.
  double whole(const std::string& key, double low, double high, const std::string& expected) const {
    const std::string text = one(key);
    const auto value = numberOf(text);
    if (!value || *value != std::floor(*value) || *value < low || *value > high) {
      refuse("its " + key + " is " + (text.empty() ? "empty" : text) + ", not " + expected);
    }
    return *value;
  }

 private:
  const HeaderCards& cards_;
};

// A Rice block size and bytes a pixel as cfitsio takes them: ZVAL1 and ZVAL2
// (4 when it is missing), swapped when they look written the wrong way round.
void checkRice(const Keywords& k, CompressedImage& image) {
  const double kIntLow = -2147483648.0, kIntHigh = 2147483647.0;
  std::string blockKey = "ZVAL1", pixelKey = "ZVAL2";
  double block = k.whole(blockKey, kIntLow, kIntHigh, "a Rice block size of 16 or 32");
  double bytes = 4;
  if (k.has(pixelKey))
    bytes = k.whole(pixelKey, kIntLow, kIntHigh, "a Rice pixel size of 1, 2, 4 or 8 bytes");
  if (block < 16 && bytes > 8) {
    std::swap(block, bytes);
    std::swap(blockKey, pixelKey);
  }
  if (block != 16 && block != 32) {
    refuse("its Rice block size (" + blockKey + ") is " + std::to_string(std::llround(block)) +
           ", not 16 or 32");
  }
  if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) {
    refuse("its Rice pixel size (" + pixelKey + ") is " + std::to_string(std::llround(bytes)) +
           " bytes, not 1, 2, 4 or 8");
  }
  image.riceBlock = static_cast<int>(block);
  image.ricePixelBytes = static_cast<int>(bytes);
}

}  // namespace

void HeaderCards::add(std::string_view card) {
  const std::string key = keyOf(card);
  if (leading_.size() < kLeadingCards)
    leading_.emplace_back(key, valueOf(card).value_or(""));
  // cfitsio reads any TTYPE<number> (TTYPE02 too) into a column's name.
  if (key.compare(0, 5, "TTYPE") == 0) {
    const std::size_t length = textOf(valueOf(card).value_or("")).size();
    if (length > longestName_) {
      longestName_ = length;
      longestNameKey_ = key;
    }
  }
  if (!isCompressionKey(key))
    return;
  const auto value = valueOf(card);
  if (key == "ZIMAGE" && value.value_or("") != "F")
    compressed_ = true;
  Entry& entry = entries_[key];
  if (entry.count++ == 0)
    entry.value = value;
}

int HeaderCards::count(const std::string& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? 0 : found->second.count;
}

std::optional<std::string> HeaderCards::value(const std::string& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? std::nullopt : found->second.value;
}

std::int64_t CompressedImage::tilePixels(std::int64_t index) const {
  std::int64_t pixels = 1;
  for (std::size_t n = 0; n < axes.size(); ++n) {
    const std::int64_t count = (axes[n] - 1) / tiles[n] + 1;
    const std::int64_t at = index % count;
    index /= count;
    pixels *= std::min(tiles[n], axes[n] - at * tiles[n]);
  }
  return pixels;
}

// Kept in one piece, longer than most: it walks the tile exactly as cfitsio's
// Rice decoder does, and split up it would no longer read side by side with it.
bool riceReadsWithin(const unsigned char* bytes, std::size_t size, std::int64_t pixels, int block,
                     int pixelBytes) {
  // fits_rdecomp_byte, fits_rdecomp_short, fits_rdecomp: the first pixel as
  // it stands, then blocks, each led by its code.
  const int first = pixelBytes == 1 ? 1 : pixelBytes == 2 ? 2 : 4;
  const int codeBits = pixelBytes == 1 ? 3 : pixelBytes == 2 ? 4 : 5;
  const int rawCode = pixelBytes == 1 ? 6 : pixelBytes == 2 ? 14 : 25;
  const int pixelBits = 8 * first;
  std::size_t at = static_cast<std::size_t>(first);
  const auto next = [&](unsigned& into) {
    if (at >= size)
      return false;
    into = bytes[at++];
    return true;
  };
  const auto refill = [&](unsigned& b, int& bits) {
    while (bits < 0) {
      unsigned c = 0;
      if (!next(c))
        return false;
      b = (b << 8) | c;
      bits += 8;
    }
    return true;
  };
  unsigned b = 0;
  if (size < static_cast<std::size_t>(first) || !next(b))
    return false;
  int bits = 8;
  for (std::int64_t i = 0; i < pixels;) {
    bits -= codeBits;
    if (!refill(b, bits))
      return false;
    const int code = static_cast<int>(b >> bits) - 1;
    b &= (1u << bits) - 1;
    const std::int64_t end = std::min(i + block, pixels);
    if (code < 0) {  // a block of equal pixels
      i = end;
    } else if (code == rawCode) {  // pixels as they stand
      for (; i < end; ++i) {
        for (int k = pixelBits - bits - 8; k >= 0; k -= 8) {
          if (!next(b))
            return false;
        }
        if (bits > 0) {
          if (!next(b))
            return false;
          b &= (1u << bits) - 1;
        } else {
          b = 0;
        }
      }
    } else {  // Rice codes: a run of zero bits, a one, `code` bits
      for (; i < end; ++i) {
        while (b == 0) {
          bits += 8;
          if (!next(b))
            return false;
        }
        int width = 0;  // the bits up to b's leading one
        while ((b >> width) > 1)
          ++width;
        bits = width;
        b ^= 1u << bits;
        bits -= code;
        if (!refill(b, bits))
          return false;
        b &= (1u << bits) - 1;
      }
    }
  }
  return true;
}

std::optional<std::uint64_t> gzipLength(const unsigned char* bytes, std::size_t size,
                                        std::uint64_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return std::nullopt;
  zs.next_in = const_cast<unsigned char*>(bytes);
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0xFFFFFFFFu));
  unsigned char scratch[16384];
  int result = Z_OK;
  while (result == Z_OK && zs.total_out <= limit) {
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && zs.avail_in == 0)
      break;  // ends early
  }
  const std::uint64_t length = zs.total_out;
  inflateEnd(&zs);
  if (result != Z_STREAM_END || length > limit)
    return std::nullopt;
  return length;
}

bool gzipTileFits(const CompressedImage& image, std::int64_t pixels, std::uint64_t length) {
  const auto count = static_cast<std::uint64_t>(pixels);
  const std::uint64_t own = static_cast<std::uint64_t>(std::abs(image.bitpix) / 8);
  return length == count * own || (image.bitpix < 0 && length == count * 4);
}

std::optional<CompressedImage> checkRawHeader(const std::vector<std::string>& cards) {
  HeaderCards kept;
  for (const auto& card : cards)
    kept.add(card);
  return checkRawHeader(kept);
}

// The header's keywords checked one after another, the first that fails
// refused; longer than most, kept as one list so that every rule of a
// compressed image's header stands in one place.
std::optional<CompressedImage> checkRawHeader(const HeaderCards& cards) {
  // cfitsio 4.2 copies a column's name into 70 bytes unchecked; a quoted
  // name has at most 68 characters, an unquoted value may have 70.
  if (cards.longestName() > kMaxColumnName) {
    refuse("its " + cards.longestNameKey() + " is " + std::to_string(cards.longestName()) +
           " characters long, more than " + std::to_string(kMaxColumnName));
  }
  // A table's size as cfitsio 4.2 sets it up, from its first eight cards in
  // the standard's order: a card out of place, or a size that is not a
  // number, leaves it counting columns from memory it never set.
  const auto& leading = cards.leading();
  const std::string extension =
      leading.empty() || leading[0].first != "XTENSION" ? "" : textOf(leading[0].second);
  if (extension == "BINTABLE" || extension == "TABLE") {
    static const char* const kOrder[] = {"XTENSION", "BITPIX", "NAXIS",  "NAXIS1",
                                         "NAXIS2",   "PCOUNT", "GCOUNT", "TFIELDS"};
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
      if (i >= leading.size() || leading[i].first != kOrder[i]) {
        refuse("its card " + std::to_string(i + 1) + " is not " + kOrder[i] +
               ": a table's header begins XTENSION, BITPIX, NAXIS, NAXIS1, NAXIS2, PCOUNT, "
               "GCOUNT, TFIELDS");
      }
      const std::string& text = leading[i].second;
      const auto value = numberOf(text);
      // BITPIX 8 and NAXIS 2, as a table has them; the others whole.
      const double only = i == 1 ? 8 : i == 2 ? 2 : -1;
      if (i >= 1 && (!value || *value != std::floor(*value) || *value < 0 ||
                     *value > kLargestWhole || (only >= 0 && *value != only))) {
        refuse("its " + std::string(kOrder[i]) + " is " + (text.empty() ? "empty" : text) +
               (only >= 0 ? ", not " + std::to_string(static_cast<int>(only))
                          : std::string(", not a whole number of 0 or more")));
      }
    }
  }
  if (!cards.compressed())
    return std::nullopt;
  const Keywords k(cards);
  CompressedImage image;
  image.type = textOf(k.one("ZCMPTYPE"));
  if (image.type == "HCOMPRESS_1" || image.type == "PLIO_1") {
    refuse("its compression " + image.type +
           " is not one we read: the FITS library we use can crash on it (" + kWeRead + ")");
  }
  if (image.type != "RICE_1" && image.type != "GZIP_1" && image.type != "GZIP_2") {
    refuse("its compression '" + image.type + "' (ZCMPTYPE) is not one we read (" + kWeRead + ")");
  }
  const double bitpix = k.whole("ZBITPIX", -64, 64, "8, 16, 32, 64, -32 or -64");
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 &&
      bitpix != -64) {
    refuse("its ZBITPIX is " + std::to_string(std::llround(bitpix)) +
           ", not 8, 16, 32, 64, -32 or -64");
  }
  image.bitpix = static_cast<int>(bitpix);
  const auto dimensions =
      static_cast<int>(k.whole("ZNAXIS", 1, kMaxAxes, "a whole number from 1 to 6"));
  double tilePixels = 1;
  std::int64_t tileCount = 1;
  std::string tileShape;
  for (int n = 1; n <= dimensions; ++n) {
    const std::string axisKey = "ZNAXIS" + std::to_string(n);
    const std::string tileKey = "ZTILE" + std::to_string(n);
    const auto axis = static_cast<std::int64_t>(
        k.whole(axisKey, 1, kLargestWhole, "a whole number of 1 or more"));
    // A missing ZTILEn is cfitsio's default: the whole first axis, 1 on the
    // others.
    const auto tile = k.has(tileKey)
                          ? static_cast<std::int64_t>(
                                k.whole(tileKey, 1, kLargestWhole, "a whole number of 1 or more"))
                          : (n == 1 ? axis : 1);
    image.axes.push_back(axis);
    image.tiles.push_back(tile);
    tilePixels *= static_cast<double>(tile);
    tileShape += (n == 1 ? "" : "x") + std::to_string(tile);
    const std::int64_t along = (axis - 1) / tile + 1;
    tileCount = tileCount > std::numeric_limits<std::int64_t>::max() / along
                    ? std::numeric_limits<std::int64_t>::max()
                    : tileCount * along;
  }
  if (tilePixels > kMaxTilePixels) {
    refuse("its tiles of " + tileShape + " pixels hold more than " +
           std::to_string(std::llround(kMaxTilePixels)) + " pixels");
  }
  // cfitsio wants a table row a tile, and counts them in a long that a
  // hostile ZNAXISn could overflow.
  const auto rows =
      static_cast<std::int64_t>(k.whole("NAXIS2", 0, kLargestWhole, "a whole number"));
  if (rows != tileCount) {
    refuse("its ZNAXISn and ZTILEn make " + std::to_string(tileCount) + " tiles, but it has " +
           std::to_string(rows) + " rows (NAXIS2)");
  }
  if (image.type == "RICE_1")
    checkRice(k, image);
  // Dithering takes its start from a table of 10000 values.
  if (k.has("ZQUANTIZ") && k.has("ZDITHER0")) {
    const std::string quantize = upper(trimmed(textOf(k.one("ZQUANTIZ"))));
    if (quantize == "SUBTRACTIVE_DITHER_1" || quantize == "SUBTRACTIVE_DITHER_2")
      k.whole("ZDITHER0", 1, kMaxDither, "a whole number from 1 to 10000");
  }
  return image;
}

}  // namespace kora::interchange
