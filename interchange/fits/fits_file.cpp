/*
 * Wraps one cfitsio file, on disk, in memory or on a descriptor, and turns cfitsio's status codes
 * into exceptions. Reading runs in a fixed order: stepTo checks the raw header of each HDU before
 * cfitsio parses it, checkTiles then follows a compressed image's tiles, and only after that are
 * pixels or columns decoded. What has been checked is remembered in the Handle, so moving back to
 * an HDU costs little. The methods work on cfitsio's current HDU, so a call that moves it changes
 * what the next ones act on. HDU indexes count from 0 here, while rows, columns and pixels count
 * from 1 as in cfitsio.
 */
#include "interchange/fits/fits_file.h"

#include <fitsio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "interchange/fits/compressed_hdu.h"
#include "interchange/fits/fits_descriptor.h"

namespace kora::interchange {

namespace {

// cfitsio's own text for a status, the system's words when a call of our
// descriptor driver failed, and the first detail message cfitsio stacked.
std::string statusText(int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  std::string message = text;
  // Taking the system error also clears it, so it is reported with this failure and cannot turn up
  // in the message of a later one on the same thread.
  if (const int error = takeDescriptorError(); error != 0) {
    message += ": ";
    message += std::strerror(error);
  }
  char detail[FLEN_ERRMSG] = {};
  if (fits_read_errmsg(detail) != 0 && detail[0] != '\0') {
    message += " (";
    message += detail;
    message += ")";
  }
  // Drops the messages still stacked, so that the first one found after the next failure belongs
  // to that failure.
  fits_clear_errmsg();
  return message;
}

// cfitsio flags an IEEE infinity as null, as it does NaN and BLANK. Each
// flagged value becomes NaN unless, read again without the null check
// (`readRaw(at, n, out)` for the n values from index `at`), it is infinite:
// then it stays that infinity. Only stretches that hold a flag are read again.
void keepInfinities(std::vector<double>& values, const std::vector<char>& nulls,
                    const std::function<void(std::size_t, std::size_t, double*)>& readRaw) {
  // The flags are handled 65536 values at a time: 150000 values make stretches of 65536, 65536 and
  // 18928, and the second read is made only for those with a flag.
  constexpr std::size_t kStretch = std::size_t{1} << 16;
  std::vector<double> raw;
  for (std::size_t at = 0; at < values.size(); at += kStretch) {
    const std::size_t n = std::min(kStretch, values.size() - at);
    const auto flags = nulls.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::all_of(flags, flags + static_cast<std::ptrdiff_t>(n), [](char c) { return c == 0; }))
      continue;
    raw.resize(n);
    readRaw(at, n, raw.data());
    for (std::size_t i = 0; i < n; ++i) {
      // A value without a flag keeps what the first read gave. A flagged one is decided by the raw
      // read: an integer BLANK comes back as an ordinary finite number there and so becomes NaN,
      // while an infinity keeps its sign.
      if (nulls[at + i] != 0)
        values[at + i] = std::isinf(raw[i]) ? raw[i] : std::numeric_limits<double>::quiet_NaN();
    }
  }
}

// cfitsio gives a variable-length column the negated code of its element type, so the sign is
// tested before the switch: such a column is VariableLength whatever its elements are. The integer
// and real codes all end in the default.
ColumnKind columnKind(int typecode) {
  if (typecode < 0)
    return ColumnKind::VariableLength;
  switch (typecode) {
    case TSTRING:
      return ColumnKind::Text;
    case TLOGICAL:
      return ColumnKind::Logical;
    case TBIT:
      return ColumnKind::Bits;
    case TCOMPLEX:
    case TDBLCOMPLEX:
      return ColumnKind::Complex;
    default:
      return ColumnKind::Number;
  }
}

}  // namespace

// Runs cfitsio's one-time set-up now instead of leaving it to the first open or create.
void prepareFits() {
  fits_init_cfitsio();
}

// Building the error empties cfitsio's message stack and takes the driver's stored errno, so it
// has to be made on the thread where the call failed, before other cfitsio calls or clean-up lose
// the details.
FitsError::FitsError(const std::string& what, int status)
    : ToolError(ErrorKind::Fits, what + ": " + statusText(status)), status_(status) {}

// cfitsio gives this status for a move past the last HDU, which lets a caller tell the plain end
// of a file from damage.
bool FitsError::isEndOfFile() const {
  return status_ == END_OF_FILE;
}

// FITS files are made of 2880-byte blocks, and a header block holds 36 cards of 80 characters.
constexpr std::size_t kBlock = 2880, kCard = 80;

// Everything that must live as long as the cfitsio file. cfitsio holds the addresses of `memory`
// and `memorySize`, so a Handle must not move: FitsFile keeps it behind a unique_ptr, and moving a
// FitsFile moves only that pointer.
struct FitsFile::Handle {
  // Null means there is nothing to close: the state after a failed open or create, and after
  // close().
  fitsfile* fptr = nullptr;
  // cfitsio keeps the addresses of these for a file opened from memory.
  void* memory = nullptr;
  std::size_t memorySize = 0;
  // A file opened from bytes: cfitsio reads them a block at a time and
  // believes a header's sizes, so it would read past them. Bytes that end
  // inside a block are padded with zeros to a whole block (`shortBy` of
  // them), and data that do not lie within the bytes given are refused.
  bool fromBytes = false;
  // When used, `memory` points into this vector, so it must not be resized once cfitsio has the
  // file.
  std::vector<char> padded;
  std::size_t shortBy = 0;
  // A file made by createMemory: cfitsio grows the block with realloc and
  // leaves it to us when the file closes.
  bool ownsMemory = false;
  // A file opened from disk, read by us too: each header before cfitsio's.
  std::FILE* raw = nullptr;
  // HDUs 0 .. checkedHdus - 1 have had their headers checked (the primary
  // is read as the file opens, and is never a compressed image).
  int checkedHdus = 1;
  // The compressed images among them, and those whose tiles were checked.
  std::map<int, CompressedImage> compressed;
  std::map<int, bool> tilesChecked;
  // A destructor cannot report a failed close, so the status is dropped, and the messages and
  // errno it left are cleared lest a later error pick them up. Call close() where a failed last
  // write matters.
  ~Handle() {
    if (fptr != nullptr) {
      int status = 0;
      fits_close_file(fptr, &status);
      fits_clear_errmsg();
      takeDescriptorError();
    }
    if (raw != nullptr)
      std::fclose(raw);
    // Freed only after fits_close_file, which may still write buffered blocks into it. Bytes given
    // to openMemory belong to the caller or to `padded` and are not freed here.
    if (ownsMemory)
      std::free(memory);
  }

  // The file's length in bytes.
  std::int64_t size() const {
    // Leaves `raw` at its end, which does no harm because readRaw seeks before it reads. A failed
    // seek gives a length of 0. For a file opened from bytes the length includes the padding.
    if (raw != nullptr)
      return ::fseeko(raw, 0, SEEK_END) == 0 ? ::ftello(raw) : 0;
    return static_cast<std::int64_t>(memorySize);
  }

  // Up to `size` bytes of the file from `offset`; how many there were.
  std::size_t readRaw(std::int64_t offset, char* into, std::size_t size) const {
    if (offset < 0)
      return 0;
    if (raw != nullptr) {
      if (::fseeko(raw, offset, SEEK_SET) != 0)
        return 0;
      return std::fread(into, 1, size, raw);
    }
    // A file being created on disk or on a descriptor has neither `raw` nor `memory`, so nothing
    // can be read from it here. The offset is tested before the subtraction below, which therefore
    // cannot wrap.
    if (memory == nullptr || static_cast<std::uint64_t>(offset) >= memorySize)
      return 0;
    const std::size_t n = std::min(size, memorySize - static_cast<std::size_t>(offset));
    std::copy_n(static_cast<const char*>(memory) + offset, n, into);
    return n;
  }
};

FitsFile::FitsFile(std::string name, std::unique_ptr<Handle> handle)
    : name_(std::move(name)), handle_(std::move(handle)) {}
// The moves and the destructor are defaulted here, where Handle is a complete type, as unique_ptr
// needs in order to delete it.
FitsFile::FitsFile(FitsFile&&) noexcept = default;
FitsFile& FitsFile::operator=(FitsFile&&) noexcept = default;
FitsFile::~FitsFile() = default;

// By cfitsio's convention a routine handed a status that already holds an error returns at once.
// That is why several calls in a row can share one status and be checked once after the last: the
// first failure is the one reported.
void FitsFile::check(int status, const std::string& doing) const {
  if (status != 0)
    throw FitsError(doing, status);
}

// Opens the file twice: through cfitsio, and as a plain stream from which readRaw takes header
// bytes without cfitsio parsing them. The diskfile call takes the path literally, so brackets in a
// file name are not read as cfitsio's filter syntax.
FitsFile FitsFile::openDisk(const std::string& path) {
  auto handle = std::make_unique<Handle>();
  int status = 0;
  fits_open_diskfile(&handle->fptr, path.c_str(), READONLY, &status);
  if (status != 0) {
    // Cleared so that the Handle's destructor, which runs as the exception leaves, does not try to
    // close a file that never opened.
    handle->fptr = nullptr;
    throw FitsError("cannot open as FITS", status);
  }
  handle->raw = std::fopen(path.c_str(), "rb");
  // cfitsio's file is open by now; the Handle's destructor closes it as this leaves.
  if (handle->raw == nullptr)
    throw ToolError(ErrorKind::Input, "cannot open");
  return FitsFile(path, std::move(handle));
}

FitsFile FitsFile::openMemory(const std::string& name, const std::vector<unsigned char>& bytes) {
  return openMemory(name,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The bytes must outlive the FitsFile: when they are a whole number of blocks they are used where
// they lie, and only a length that ends inside a block is copied.
FitsFile FitsFile::openMemory(const std::string& name, std::string_view bytes) {
  auto handle = std::make_unique<Handle>();
  handle->fromBytes = true;
  // For 6000 bytes the rest is 240, so shortBy is 2640 and the padded copy is 8640 bytes, three
  // whole blocks.
  if (const std::size_t rest = bytes.size() % kBlock; rest != 0) {
    handle->shortBy = kBlock - rest;
    handle->padded.assign(bytes.begin(), bytes.end());
    handle->padded.resize(bytes.size() + handle->shortBy, '\0');
    bytes = std::string_view(handle->padded.data(), handle->padded.size());
  }
  // Read-only: cfitsio neither writes nor grows the block.
  handle->memory = const_cast<char*>(bytes.data());
  // Counts the padding too, which is why checkDataInFile takes shortBy off again.
  handle->memorySize = bytes.size();
  int status = 0;
  fits_open_memfile(&handle->fptr, "memory", READONLY, &handle->memory, &handle->memorySize, 0,
                    nullptr, &status);
  if (status != 0) {
    handle->fptr = nullptr;
    throw FitsError("cannot open as FITS", status);
  }
  return FitsFile(name, std::move(handle));
}

// The path is taken literally, without cfitsio's extended syntax, and a file that already exists
// there makes the call fail instead of being replaced.
FitsFile FitsFile::create(const std::string& path) {
  auto handle = std::make_unique<Handle>();
  int status = 0;
  fits_create_diskfile(&handle->fptr, path.c_str(), &status);
  if (status != 0) {
    handle->fptr = nullptr;
    throw FitsError("cannot create " + path, status);
  }
  return FitsFile(path, std::move(handle));
}

// Reports what the destructor would swallow: buffered data may reach the file only now, so a full
// disk can show up here. The pointer is cleared before the check throws, so the destructor does
// not close the file a second time. The Handle itself stays, and memoryBytes reads its memory
// afterwards.
void FitsFile::close() {
  int status = 0;
  fits_close_file(handle_->fptr, &status);
  handle_->fptr = nullptr;
  check(status, "cannot close " + name_);
}

namespace {

// A header's cards up to its END card, read from the file's bytes.

bool isEnd(const char* card) {
  // Compares the whole 8-character keyword field, so a keyword that merely begins with END does
  // not stop the header.
  return std::string_view(card, 8) == "END     ";
}

}  // namespace

// Checks the header of HDU `index` (from 0) that begins at byte `start`. Past the last HDU `start`
// is the end of the file: no card is read, nothing is refused, and it is left to cfitsio to report
// the end.
void FitsFile::checkHeaderAt(int index, std::int64_t start) {
  // A block at a time, to its END card or the end of the file; only the
  // compression keywords are kept.
  HeaderCards cards;
  char block[kBlock];
  for (std::int64_t at = start;; at += static_cast<std::int64_t>(kBlock)) {
    const std::size_t got = handle_->readRaw(at, block, kBlock);
    bool end = false;
    // Only whole cards are taken: if the file ends after 200 bytes of a block, the cards at 0 and
    // 80 are added and the last 40 bytes are left out. The END card is added as well, and nothing
    // after it.
    for (std::size_t c = 0; c + kCard <= got && !end; c += kCard) {
      end = isEnd(block + c);
      cards.add(std::string_view(block + c, kCard));
    }
    // A short read is the end of the file, so a header without an END card stops here too.
    if (end || got < kBlock)
      break;
  }
  try {
    if (auto image = checkRawHeader(cards))
      handle_->compressed[index] = std::move(*image);
  } catch (const ToolError& e) {
    // The check knows the keyword but not the HDU, so the number is put in front here.
    throw e.within("HDU " + std::to_string(index) + ": ");
  }
}

// Moves to HDU `index`, first checking each header on the way that has not been checked. cfitsio's
// failures come back as a status, so that hduCount can take one as the end; a refused header
// throws. On a fresh file, index 2 moves to HDU 0 to learn where HDU 1 starts, checks HDU 1, moves
// there to find and check HDU 2, and only then moves to it.
int FitsFile::stepTo(int index) {
  int status = 0;
  // cfitsio reads every header on its way to an HDU, and learns where an
  // HDU starts from the one before: each is checked before cfitsio reads it.
  while (handle_->checkedHdus <= index) {
    const int next = handle_->checkedHdus;
    fits_movabs_hdu(handle_->fptr, next, nullptr, &status);  // HDU next - 1
    LONGLONG headStart = 0, dataStart = 0, nextStart = 0;
    fits_get_hduaddrll(handle_->fptr, &headStart, &dataStart, &nextStart, &status);
    if (status != 0)
      return status;
    checkHeaderAt(next, nextStart);
    // Advanced only once the header has passed: after a throw the count is unchanged, so another
    // attempt meets the same refusal instead of letting cfitsio read the header.
    handle_->checkedHdus = next + 1;
  }
  fits_movabs_hdu(handle_->fptr, index + 1, nullptr, &status);
  return status;
}

// Leaves the current HDU as it found it. With three HDUs, stepping to 1 and 2 succeeds and to 3
// fails, which gives 3. Tiles are not checked, since stepTo is used and not moveTo, but a refused
// header throws from here as well.
int FitsFile::hduCount() {
  // As cfitsio counts them: up to the first HDU that cannot be read.
  const int back = currentHdu();
  int count = 1;
  while (stepTo(count) == 0)
    ++count;
  // The failure that ended the loop was expected; its messages would otherwise be quoted in the
  // next real error.
  fits_clear_errmsg();
  check(stepTo(back), "cannot count the HDUs");
  return count;
}

// If a tile is refused, cfitsio already stands on this HDU. The tiles stay unmarked, so readPixels
// runs the check again before it decodes anything.
void FitsFile::moveTo(int index) {
  check(stepTo(index), "cannot read HDU " + std::to_string(index));
  checkTiles();
}

int FitsFile::currentHdu() {
  int number = 0;
  fits_get_hdu_num(handle_->fptr, &number);
  return number - 1;
}

HduKind FitsFile::hduKind() {
  int status = 0, type = 0;
  fits_get_hdu_type(handle_->fptr, &type, &status);
  check(status, "cannot read the HDU type");
  if (type == ASCII_TBL)
    return HduKind::AsciiTable;
  if (type == BINARY_TBL)
    return HduKind::BinaryTable;
  // cfitsio reports a tile-compressed image as an image although it is stored as a binary table,
  // so it comes out as Image too.
  return HduKind::Image;
}

// An HDU without EXTNAME gives an empty string, the same as one whose EXTNAME is empty.
std::string FitsFile::extensionName() {
  return hasKey("EXTNAME") ? keyString("EXTNAME") : std::string();
}

std::vector<std::string> FitsFile::cards() {
  int status = 0, count = 0, more = 0;
  fits_get_hdrspace(handle_->fptr, &count, &more, &status);
  check(status, "cannot read the header");
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  // cfitsio numbers header records from 1, and its count leaves out the END card.
  for (int i = 1; i <= count; ++i) {
    char card[FLEN_CARD] = {};
    fits_read_record(handle_->fptr, i, card, &status);
    check(status, "cannot read the header");
    result.emplace_back(card);
  }
  return result;
}

bool FitsFile::hasKey(const std::string& key) {
  int status = 0;
  char card[FLEN_CARD] = {};
  fits_read_card(handle_->fptr, key.c_str(), card, &status);
  // Only a missing keyword means false; another failure throws. cfitsio has stacked a message for
  // the miss, which is cleared so that it does not attach itself to a later error.
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return false;
  }
  check(status, "cannot read keyword " + key);
  return true;
}

std::string FitsFile::keyString(const std::string& key) {
  int status = 0;
  char* value = nullptr;
  // The long-string call joins a value continued over CONTINUE cards and allocates the text
  // itself, so the text is copied and then handed back through cfitsio's own release function.
  fits_read_key_longstr(handle_->fptr, key.c_str(), &value, nullptr, &status);
  std::string result = value != nullptr ? value : "";
  if (value != nullptr)
    fits_free_memory(value, &status);
  check(status, "cannot read keyword " + key);
  return result;
}

// Throws when the keyword is missing, so ask hasKey first for an optional one. An integer value is
// converted.
double FitsFile::keyDouble(const std::string& key) {
  int status = 0;
  double value = 0;
  fits_read_key(handle_->fptr, TDOUBLE, key.c_str(), &value, nullptr, &status);
  check(status, "cannot read keyword " + key);
  return value;
}

// The sizes come in FITS order, NAXIS1 (the fastest axis) first. For a compressed image they are
// those of the image and not of the table that stores it. No axes gives an empty list.
std::vector<std::int64_t> FitsFile::imageShape() {
  int status = 0, naxis = 0;
  fits_get_img_dim(handle_->fptr, &naxis, &status);
  check(status, "cannot read the image size");
  if (naxis <= 0)
    return {};
  std::vector<LONGLONG> sizes(static_cast<std::size_t>(naxis));
  fits_get_img_sizell(handle_->fptr, naxis, sizes.data(), &status);
  check(status, "cannot read the image size");
  return {sizes.begin(), sizes.end()};
}

// Refuses one tile whose decoding cfitsio would not survive. `row` counts from 1; `length` is the
// tile's compressed size in bytes, `plainLength` the number of pixels kept uncompressed. The tests
// on lengths come first, because they cost no read and bound the buffer that follows.
void FitsFile::checkTile(const CompressedImage& image, int column, std::int64_t row,
                         std::int64_t length, std::int64_t plainLength) {
  const std::string tile =
      "HDU " + std::to_string(currentHdu()) + ": its tile " + std::to_string(row);
  const std::int64_t pixels = image.tilePixels(row - 1);
  // A tile kept uncompressed is read whole into a buffer of the tile's size.
  if (length == 0 && plainLength > pixels) {
    throw ToolError(ErrorKind::Content, tile + " holds " + std::to_string(plainLength) +
                                            " uncompressed pixels, more than its " +
                                            std::to_string(pixels));
  }
  if (length == 0)
    return;
  // cfitsio reads a Rice tile's first 4 bytes before it checks the length.
  if (image.type == "RICE_1" && length < 4) {
    throw ToolError(ErrorKind::Content, tile + " holds " + std::to_string(length) +
                                            " bytes of Rice-compressed data, fewer than 4");
  }
  // The length is the file's own claim. Holding it to the file's size before allocating keeps a
  // damaged descriptor from asking for an enormous buffer.
  if (length > handle_->size()) {
    throw ToolError(ErrorKind::Content, tile + " claims " + std::to_string(length) +
                                            " bytes, more than the file holds");
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  int status = 0;
  fits_read_col(handle_->fptr, TBYTE, column, row, 1, length, nullptr, bytes.data(), nullptr,
                &status);
  check(status, "cannot read the image's tiles");
  if (image.type == "RICE_1") {
    if (!riceReadsWithin(bytes.data(), bytes.size(), pixels, image.riceBlock,
                         image.ricePixelBytes)) {
      throw ToolError(ErrorKind::Content, tile + "'s Rice-compressed data ends before its " +
                                              std::to_string(pixels) + " pixels do");
    }
    return;
  }
  // cfitsio 4.2 loses memory on a gzip tile of another length, and leaves
  // pixels unset when its length does not match ZBITPIX.
  const auto inflated =
      gzipLength(bytes.data(), bytes.size(),
                 static_cast<std::uint64_t>(std::max(4, std::abs(image.bitpix) / 8)) *
                     static_cast<std::uint64_t>(pixels));
  // The limit passed above is at least 4 bytes a pixel, because floating point may be stored
  // quantized: 1000 pixels may inflate to 4000 bytes for ZBITPIX 16 and to 8000 for -64. Inflating
  // stops there, so a small tile cannot expand without bound; the exact length is left to
  // gzipTileFits.
  if (!inflated) {
    throw ToolError(ErrorKind::Content, tile + "'s gzip data is damaged or longer than " +
                                            std::to_string(pixels) + " pixels");
  }
  if (!gzipTileFits(image, pixels, *inflated)) {
    throw ToolError(ErrorKind::Content, tile + " holds " + std::to_string(*inflated) +
                                            " bytes, not " + std::to_string(pixels) +
                                            " pixels of ZBITPIX " + std::to_string(image.bitpix));
  }
}

// Checks every tile of the current HDU, once. It returns at once for an HDU that stepTo did not
// record as a compressed image, and for one that has already passed, so readPixels can call it
// each time.
void FitsFile::checkTiles() {
  const int hdu = currentHdu();
  const auto found = handle_->compressed.find(hdu);
  if (found == handle_->compressed.end() || handle_->tilesChecked[hdu])
    return;
  const CompressedImage& image = found->second;
  int status = 0, compressedColumn = 0, plainColumn = 0;
  fits_get_colnum(handle_->fptr, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &compressedColumn,
                  &status);
  check(status, "cannot read the image's tiles");
  // The column of uncompressed tiles is optional, so its lookup has a status of its own: a miss
  // must not stop the calls that share `status`, and its message is cleared below.
  int plainStatus = 0;
  fits_get_colnum(handle_->fptr, CASEINSEN, const_cast<char*>("UNCOMPRESSED_DATA"), &plainColumn,
                  &plainStatus);
  fits_clear_errmsg();
  LONGLONG rows = 0;
  fits_get_num_rowsll(handle_->fptr, &rows, &status);
  check(status, "cannot read the image's tiles");
  // Each tile's lengths, a chunk of rows at a time.
  constexpr LONGLONG kChunk = 4096;
  std::vector<LONGLONG> lengths(kChunk), heap(kChunk), plainLengths(kChunk);
  // Rows count from 1 and the last chunk is shorter: 10000 rows are read from 1, 4097 and 8193,
  // the last time 1808 of them.
  for (LONGLONG row = 1; row <= rows; row += kChunk) {
    const LONGLONG n = std::min(kChunk, rows - row + 1);
    // Reads only the descriptors, each a length and a heap offset. The offsets are not used, so
    // both columns share one array for them.
    fits_read_descriptsll(handle_->fptr, compressedColumn, row, n, lengths.data(), heap.data(),
                          &status);
    if (plainStatus == 0) {
      fits_read_descriptsll(handle_->fptr, plainColumn, row, n, plainLengths.data(), heap.data(),
                            &status);
    }
    check(status, "cannot read the image's tiles");
    for (LONGLONG i = 0; i < n; ++i)
      checkTile(image, compressedColumn, row + i, lengths[i],
                plainStatus == 0 ? plainLengths[i] : 0);
  }
  // Reached only when no tile threw, so an image with a bad tile is checked, and refused, again.
  handle_->tilesChecked[hdu] = true;
}

// Compares the end of the current HDU's data, worked out from its header, with the bytes really
// given to openMemory. A 100 by 50 image of BITPIX -32 takes 4 * 1 * (0 + 5000) = 20000 bytes from
// the start of its data.
void FitsFile::checkDataInFile() {
  if (!handle_->fromBytes)
    return;
  // The data's length: |BITPIX|/8 * GCOUNT * (PCOUNT + NAXIS1 * ... * NAXISn).
  int status = 0, bitpix = 0, axes = 0;
  LONGLONG head = 0, start = 0, end = 0, pcount = 0, gcount = 1;
  fits_get_hduaddrll(handle_->fptr, &head, &start, &end, &status);
  fits_read_key(handle_->fptr, TINT, "BITPIX", &bitpix, nullptr, &status);
  fits_read_key(handle_->fptr, TINT, "NAXIS", &axes, nullptr, &status);
  check(status, "cannot read the HDU's size");
  // Floating point, because the sizes are the header's claims and their product could overflow 64
  // bits. Without axes the product is 0, not the empty product 1, so a bare header needs no data.
  long double length = axes > 0 ? 1 : 0;
  for (int i = 1; i <= axes; ++i) {
    LONGLONG n = 0;
    fits_read_key(handle_->fptr, TLONGLONG, ("NAXIS" + std::to_string(i)).c_str(), &n, nullptr,
                  &status);
    length *= n;
  }
  check(status, "cannot read the HDU's size");
  // PCOUNT and GCOUNT may be absent, and then keep the 0 and 1 set above. The status is reset
  // between them, or a missing PCOUNT would keep GCOUNT from being read.
  int optional = 0;
  fits_read_key(handle_->fptr, TLONGLONG, "PCOUNT", &pcount, nullptr, &optional);
  optional = 0;
  fits_read_key(handle_->fptr, TLONGLONG, "GCOUNT", &gcount, nullptr, &optional);
  length = std::abs(bitpix) / 8 * static_cast<long double>(gcount) * (pcount + length);
  // The zeros added as padding are not the file's data. Of 6000 bytes padded to 8640, data ending
  // at byte 6001 are refused. Missing fill after complete data is accepted.
  const auto inFile = static_cast<long double>(handle_->memorySize - handle_->shortBy);
  if (start + length > inFile) {
    throw ToolError(ErrorKind::Content, "has data that end past the end of the file",
                    "the file was cut short: copy or fetch it again");
  }
}

// Reads `count` pixels from pixel `first`, counted from 1 along the fastest axis. Both checks come
// before cfitsio touches the data. Nulls come back as NaN, infinities as they are.
std::vector<double> FitsFile::readPixels(std::int64_t first, std::int64_t count) {
  checkDataInFile();
  checkTiles();
  std::vector<double> values(static_cast<std::size_t>(count));
  std::vector<char> nulls(static_cast<std::size_t>(count));
  int status = 0, anyNull = 0;
  fits_read_imgnull(handle_->fptr, TDOUBLE, first, count, values.data(), nulls.data(), &anyNull,
                    &status);
  check(status, "cannot read the image pixels");
  if (anyNull != 0) {
    keepInfinities(values, nulls, [&](std::size_t at, std::size_t n, double* out) {
      // A null value of 0 turns cfitsio's null check off, so the raw numbers come through.
      double noCheck = 0;
      fits_read_img(handle_->fptr, TDOUBLE, first + static_cast<LONGLONG>(at),
                    static_cast<LONGLONG>(n), &noCheck, out, &anyNull, &status);
      check(status, "cannot read the image pixels");
    });
  }
  return values;
}

std::int64_t FitsFile::rowCount() {
  int status = 0;
  LONGLONG rows = 0;
  fits_get_num_rowsll(handle_->fptr, &rows, &status);
  check(status, "cannot read the table size");
  return rows;
}

std::vector<FitsColumn> FitsFile::columns() {
  int status = 0, count = 0;
  fits_get_num_cols(handle_->fptr, &count, &status);
  check(status, "cannot read the table columns");
  std::vector<FitsColumn> result;
  for (int i = 1; i <= count; ++i) {
    FitsColumn column;
    const std::string n = std::to_string(i);
    // Names and units are optional in a table header; a column without them keeps the empty
    // defaults.
    if (hasKey("TTYPE" + n))
      column.name = keyString("TTYPE" + n);
    if (hasKey("TUNIT" + n))
      column.unit = keyString("TUNIT" + n);
    LONGLONG repeat = 0, width = 0;
    int typecode = 0;
    fits_get_coltypell(handle_->fptr, i, &typecode, &repeat, &width, &status);
    check(status, "cannot read table column " + n);
    column.kind = columnKind(typecode);
    column.repeat = repeat;
    result.push_back(std::move(column));
  }
  return result;
}

// Also runs checkDataInFile. readColumn and readLogicalColumn rely on this call for that check, so
// they must keep calling it before they read.
std::int64_t FitsFile::columnRepeat(int column) {
  checkDataInFile();
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(handle_->fptr, column, &typecode, &repeat, &width, &status);
  check(status, "cannot read table column " + std::to_string(column));
  return repeat;
}

// Returns `repeat` values for each row, row after row: 4 rows of a column with repeat 3 give 12
// values.
std::vector<double> FitsFile::readColumn(int column, std::int64_t firstRow, std::int64_t rows) {
  const LONGLONG repeat = columnRepeat(column);
  const auto count = static_cast<std::size_t>(repeat * rows);
  std::vector<double> values(count);
  std::vector<char> nulls(count);
  int status = 0, anyNull = 0;
  fits_read_colnull(handle_->fptr, TDOUBLE, column, firstRow, 1, static_cast<LONGLONG>(count),
                    values.data(), nulls.data(), &anyNull, &status);
  check(status, "cannot read table column " + std::to_string(column));
  if (anyNull != 0) {
    keepInfinities(values, nulls, [&](std::size_t at, std::size_t n, double* out) {
      double noCheck = 0;
      const auto index = static_cast<LONGLONG>(at);
      // Turns an index in the result back into a row and an element, both from 1. With repeat 3
      // and firstRow 10, index 7 is row 12, element 2. With repeat 0 the result is empty and this
      // division is not reached.
      fits_read_col(handle_->fptr, TDOUBLE, column, firstRow + index / repeat, 1 + index % repeat,
                    static_cast<LONGLONG>(n), &noCheck, out, &anyNull, &status);
      check(status, "cannot read table column " + std::to_string(column));
    });
  }
  return values;
}

std::vector<std::optional<bool>> FitsFile::readLogicalColumn(int column, std::int64_t firstRow,
                                                             std::int64_t rows) {
  const auto count = static_cast<std::size_t>(columnRepeat(column) * rows);
  std::vector<char> values(count), nulls(count);
  int status = 0, anyNull = 0;
  fits_read_colnull(handle_->fptr, TLOGICAL, column, firstRow, 1, static_cast<LONGLONG>(count),
                    values.data(), nulls.data(), &anyNull, &status);
  check(status, "cannot read table column " + std::to_string(column));
  std::vector<std::optional<bool>> result(count);
  for (std::size_t i = 0; i < count; ++i) {
    // An undefined entry keeps the nullopt it was made with, which sets it apart from false.
    if (nulls[i] == 0)
      result[i] = values[i] != 0;
  }
  return result;
}

// `shape` is in FITS order, NAXIS1 first. The new HDU becomes the current one, so writePixels goes
// to it.
void FitsFile::createImage(int bitpix, const std::vector<std::int64_t>& shape) {
  std::vector<LONGLONG> sizes(shape.begin(), shape.end());
  int status = 0;
  fits_create_imgll(handle_->fptr, bitpix, static_cast<int>(sizes.size()), sizes.data(), &status);
  check(status, "cannot create an image in " + name_);
}

void FitsFile::createCompressedImage(const std::string& compression, int bitpix,
                                     const std::vector<std::int64_t>& shape,
                                     const std::vector<std::int64_t>& tile) {
  static const std::pair<const char*, int> kTypes[] = {{"RICE_1", RICE_1},
                                                       {"GZIP_1", GZIP_1},
                                                       {"GZIP_2", GZIP_2},
                                                       {"HCOMPRESS_1", HCOMPRESS_1},
                                                       {"PLIO_1", PLIO_1}};
  int type = 0;
  for (const auto& [name, code] : kTypes) {
    if (compression == name)
      type = code;
  }
  std::vector<long> tiles(tile.begin(), tile.end());
  std::vector<LONGLONG> sizes(shape.begin(), shape.end());
  int status = 0;
  // The compression and tile size are settings on the open file that cfitsio consults when it
  // creates the image, so they have to be set before the create call.
  fits_set_compression_type(handle_->fptr, type, &status);
  fits_set_tile_dim(handle_->fptr, static_cast<int>(tiles.size()), tiles.data(), &status);
  fits_create_imgll(handle_->fptr, bitpix, static_cast<int>(sizes.size()), sizes.data(), &status);
  check(status, "cannot create a compressed image in " + name_);
}

namespace {

// Pixels as type T, for cfitsio, which writes a compressed image only from
// its own pixel type.
template <typename T>
int writeAs(fitsfile* fptr, int type, std::int64_t first, const std::vector<double>& values) {
  std::vector<T> converted(values.size());
  // The cast drops fractions, 2.7 becoming 2 for an integer type. Each value must fit T: C++ does
  // not define the result for a number out of an integer type's range, or for NaN.
  for (std::size_t i = 0; i < values.size(); ++i)
    converted[i] = static_cast<T>(values[i]);
  int status = 0;
  fits_write_img(fptr, type, first, static_cast<LONGLONG>(values.size()), converted.data(),
                 &status);
  return status;
}

}  // namespace

// A plain image takes doubles and leaves the conversion to cfitsio; a compressed one is converted
// here to the type of its pixels first. `first` counts from 1.
void FitsFile::writePixels(std::int64_t first, const std::vector<double>& values) {
  int status = 0, bitpix = 0;
  const bool compressed = fits_is_compressed_image(handle_->fptr, &status) != 0;
  fits_get_img_type(handle_->fptr, &bitpix, &status);
  if (status == 0 && compressed) {
    switch (bitpix) {
      case BYTE_IMG:
        status = writeAs<unsigned char>(handle_->fptr, TBYTE, first, values);
        break;
      case SHORT_IMG:
        status = writeAs<short>(handle_->fptr, TSHORT, first, values);
        break;
      // LONG_IMG means 32-bit pixels whatever the platform's long is, hence int and TINT.
      case LONG_IMG:
        status = writeAs<int>(handle_->fptr, TINT, first, values);
        break;
      case LONGLONG_IMG:
        status = writeAs<LONGLONG>(handle_->fptr, TLONGLONG, first, values);
        break;
      case FLOAT_IMG:
        status = writeAs<float>(handle_->fptr, TFLOAT, first, values);
        break;
      default:
        status = writeAs<double>(handle_->fptr, TDOUBLE, first, values);
        break;
    }
  } else if (status == 0) {
    fits_write_img(handle_->fptr, TDOUBLE, first, static_cast<LONGLONG>(values.size()),
                   const_cast<double*>(values.data()), &status);
  }
  check(status, "cannot write pixels to " + name_);
}

namespace {

// The pointers borrow from `texts`, which must stay alive and unchanged while they are used. The
// const_cast is there for cfitsio's signatures, which take char**.
std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const auto& text : texts)
    result.push_back(const_cast<char*>(text.c_str()));
  return result;
}

}  // namespace

// The number of columns is taken from `names`, and cfitsio reads as many entries from `forms` and
// `units`, so all three need the same length. The table starts with 0 rows and grows as rows are
// written.
void FitsFile::createBinaryTable(const std::string& extname, const std::vector<std::string>& names,
                                 const std::vector<std::string>& forms,
                                 const std::vector<std::string>& units) {
  auto n = cStrings(names), f = cStrings(forms), u = cStrings(units);
  int status = 0;
  fits_create_tbl(handle_->fptr, BINARY_TBL, 0, static_cast<int>(n.size()), n.data(), f.data(),
                  u.data(), extname.c_str(), &status);
  check(status, "cannot create a table in " + name_);
}

void FitsFile::createAsciiTable(const std::string& extname, const std::vector<std::string>& names,
                                const std::vector<std::string>& forms,
                                const std::vector<std::string>& units) {
  auto n = cStrings(names), f = cStrings(forms), u = cStrings(units);
  int status = 0;
  fits_create_tbl(handle_->fptr, ASCII_TBL, 0, static_cast<int>(n.size()), n.data(), f.data(),
                  u.data(), extname.c_str(), &status);
  check(status, "cannot create a table in " + name_);
}

// Rows count from 1. In a column with a repeat above 1 the values fill one row's elements before
// going on to the next row.
void FitsFile::writeColumn(int column, std::int64_t firstRow, const std::vector<double>& values) {
  int status = 0;
  fits_write_col(handle_->fptr, TDOUBLE, column, firstRow, 1, static_cast<LONGLONG>(values.size()),
                 const_cast<double*>(values.data()), &status);
  check(status, "cannot write a table column to " + name_);
}

// Writes whole rows, the columns in table order from column 1. The fast way packs raw rows and is
// right only if the table consists of exactly these columns, each one 8-byte double; otherwise
// each column goes through writeColumn.
void FitsFile::writeDoubleRows(std::int64_t firstRow,
                               const std::vector<const std::vector<double>*>& columns) {
  int status = 0, count = 0;
  fits_get_num_cols(handle_->fptr, &count, &status);
  check(status, "cannot read the table columns of " + name_);
  bool allDoubles = count == static_cast<int>(columns.size());
  for (int c = 1; c <= count && allDoubles; ++c) {
    int type = 0;
    LONGLONG repeat = 0, width = 0;
    fits_get_coltypell(handle_->fptr, c, &type, &repeat, &width, &status);
    allDoubles = status == 0 && type == TDOUBLE && repeat == 1 && width == 8;
  }
  // An empty list must leave here as well: below, front() needs a column and the row width is a
  // divisor.
  if (!allDoubles || columns.empty()) {
    for (std::size_t c = 0; c < columns.size(); ++c)
      writeColumn(static_cast<int>(c) + 1, firstRow, *columns[c]);
    return;
  }
  // Each row's doubles side by side, big-endian as FITS keeps them, 64 KiB
  // or so at a time: cfitsio writes a stretch of whole blocks straight to the
  // file rather than each value into its buffers, and the stretch is small
  // enough for memory the heap keeps.
  const std::size_t rows = columns.front()->size(), width = 8 * columns.size();
  // Packing reads the same row from each column, so a shorter one would be read past its end.
  for (const auto* column : columns) {
    if (column->size() != rows)
      throw FitsError("cannot write table rows to " + name_ + " (columns of unequal length)",
                      BAD_ELEM_NUM);
  }
  // Rows per stretch: 5 columns make rows of 40 bytes, so 1638 rows or 65520 bytes. A row wider
  // than 64 KiB still goes out one at a time.
  const std::size_t stretch = std::max<std::size_t>(1, (std::size_t{1} << 16) / width);
  // Left uninitialized on purpose of speed being harmless: the loop fills the n * width bytes it
  // then writes.
  const std::unique_ptr<unsigned char[]> bytes(new unsigned char[std::min(rows, stretch) * width]);
  for (std::size_t from = 0; from < rows; from += stretch) {
    const std::size_t n = std::min(stretch, rows - from);
    unsigned char* out = bytes.get();
    for (std::size_t r = from; r < from + n; ++r) {
      for (const auto* column : columns) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &(*column)[r], 8);
        if constexpr (std::endian::native == std::endian::little)
          bits = __builtin_bswap64(bits);
        std::memcpy(out, &bits, 8);
        out += 8;
      }
    }
    fits_write_tblbytes(handle_->fptr, firstRow + static_cast<LONGLONG>(from), 1,
                        static_cast<LONGLONG>(n * width), bytes.get(), &status);
    check(status, "cannot write a table column to " + name_);
  }
}

void FitsFile::writeLogicalColumn(int column, std::int64_t firstRow,
                                  const std::vector<bool>& values) {
  // vector<bool> has no array of elements to point to, and cfitsio takes logicals as one char
  // each, so they are copied first.
  std::vector<char> logical(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    logical[i] = values[i] ? 1 : 0;
  int status = 0;
  fits_write_col(handle_->fptr, TLOGICAL, column, firstRow, 1,
                 static_cast<LONGLONG>(logical.size()), logical.data(), &status);
  check(status, "cannot write a table column to " + name_);
}

namespace {
// No comment given: none written (nor an old one changed).
const char* commentOrNone(const std::string& comment) {
  return comment.empty() ? nullptr : comment.c_str();
}
}  // namespace

// Replaces the keyword's value if it is there and adds the keyword if not. cfitsio writes 15
// significant digits here, so 0.1 + 0.2 is stored as 0.3; writeExactKey keeps the difference.
void FitsFile::writeKey(const std::string& key, double value, const std::string& comment) {
  int status = 0;
  fits_update_key(handle_->fptr, TDOUBLE, key.c_str(), &value, commentOrNone(comment), &status);
  check(status, "cannot write keyword " + key);
}

void FitsFile::writeKey(const std::string& key, long long value, const std::string& comment) {
  int status = 0;
  LONGLONG v = value;
  fits_update_key(handle_->fptr, TLONGLONG, key.c_str(), &v, commentOrNone(comment), &status);
  check(status, "cannot write keyword " + key);
}

void FitsFile::writeKey(const std::string& key, const std::string& value,
                        const std::string& comment) {
  int status = 0;
  fits_update_key(handle_->fptr, TSTRING, key.c_str(), const_cast<char*>(value.c_str()),
                  commentOrNone(comment), &status);
  check(status, "cannot write keyword " + key);
}

// Adds the card as it stands without looking for its keyword, so writing the same one twice leaves
// two cards.
void FitsFile::writeCard(const std::string& card) {
  int status = 0;
  fits_write_record(handle_->fptr, card.c_str(), &status);
  check(status, "cannot write a header card");
}

// Starts with no block at all; cfitsio allocates it with realloc and grows it by at least 46080
// bytes (16 blocks) at a time, updating `memory` and `memorySize` in the Handle.
FitsFile FitsFile::createMemory(const std::string& name) {
  auto handle = std::make_unique<Handle>();
  // Set before the create call, so that a block allocated by a create that then fails is freed
  // too.
  handle->ownsMemory = true;
  int status = 0;
  fits_create_memfile(&handle->fptr, &handle->memory, &handle->memorySize, 2880 * 16, std::realloc,
                      &status);
  if (status != 0) {
    handle->fptr = nullptr;
    throw FitsError("cannot make " + name + " in memory", status);
  }
  return FitsFile(name, std::move(handle));
}

// The descriptor remains the caller's: closing the FitsFile ends cfitsio's use of it but leaves it
// open. `name` serves only for messages.
FitsFile FitsFile::createOnDescriptor(const std::string& name, int descriptor) {
  auto handle = std::make_unique<Handle>();
  int status = 0;
  fits_create_file(&handle->fptr, fitsNameForDescriptor(descriptor).c_str(), &status);
  if (status != 0) {
    handle->fptr = nullptr;
    throw FitsError("cannot create " + name, status);
  }
  return FitsFile(name, std::move(handle));
}

// Finishes a file made by createMemory and returns a copy of its bytes. It closes the file, so it
// can be called once, after the last write.
std::string FitsFile::memoryBytes() {
  // The file ends where the last HDU's data (with its fill) ends; the block
  // cfitsio grew may be longer. Flushed first, so that a last HDU without
  // data written has its extent known.
  int status = 0, count = 0;
  fits_flush_file(handle_->fptr, &status);
  fits_get_num_hdus(handle_->fptr, &count, &status);
  fits_movabs_hdu(handle_->fptr, count, nullptr, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(handle_->fptr, &headStart, &dataStart, &dataEnd, &status);
  check(status, "cannot complete " + name_);
  // Closing may still write to the block and so move or grow it; `memory` and `memorySize` are
  // therefore read only afterwards.
  close();
  // Rounds up to whole blocks: 5761 becomes 8640, while 5760 stays as it is.
  const auto size = static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880);
  if (size > handle_->memorySize)
    throw FitsError("cannot complete " + name_, MEMORY_ALLOCATION);
  return std::string(static_cast<const char*>(handle_->memory), size);
}

void FitsFile::writeExactKey(const std::string& key, double value, const std::string& comment) {
  int status = 0;
  // A negative count asks cfitsio for that many significant digits in its general format, and 17
  // are enough for any finite double to read back as the same value.
  fits_update_key_dbl(handle_->fptr, key.c_str(), value, -17, comment.c_str(), &status);
  check(status, "cannot write keyword " + key);
}

// Each call adds to the history and replaces nothing; cfitsio splits a text too long for one card
// over several.
void FitsFile::writeHistory(const std::string& text) {
  int status = 0;
  fits_write_history(handle_->fptr, text.c_str(), &status);
  check(status, "cannot write a HISTORY card");
}

}  // namespace kora::interchange
