#include "textio/text_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/host_file.h"
#include "textio/number_text.h"
#include "textio/short_number.h"

namespace kora::textio {

namespace {

int pendingCode = 0;
// The host path a pending "not a regular file" names.
std::string pendingPath;

void record(int code) {
  if (code != 0)
    pendingCode = code;
}

// Reading fetches, and writing passes on, this many bytes at a time.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kMaxToken = 64;
// After the block's last byte: its Ctrl-Z mark, and room for a scan to read
// sixteen bytes from any place up to the mark.
constexpr std::size_t kBlockMarkRoom = 1 + 16;
constexpr int kEnd = -1;
constexpr char kCtrlZ = 26;
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// A number skips every byte of code 32 or less but the Ctrl-Z that ends the
// file; its token runs to the next byte of code 32 or less.
bool isBlank(char b) {
  return static_cast<unsigned char>(b) <= ' ' && b != kCtrlZ;
}
bool endsToken(char b) {
  return static_cast<unsigned char>(b) <= ' ';
}

// The scans, each telling where its run of bytes in [from, to) stops; lambdas,
// so that each scan inlines its own.
constexpr auto blanksEnd = [](const char* from, const char* to) {
  return std::find_if_not(from, to, isBlank);
};
constexpr auto tokenEnd = [](const char* from, const char* to) {
  return std::find_if(from, to, endsToken);
};
// Line text runs to the carriage return or the Ctrl-Z; a lone line feed is
// part of it. memchr looks at many bytes at once, which pays over a line.
constexpr auto lineEnd = [](const char* from, const char* to) {
  const auto* cr = static_cast<const char*>(std::memchr(from, kCR, to - from));
  const char* stop = cr != nullptr ? cr : to;
  const auto* ctrlZ = static_cast<const char*>(std::memchr(from, kCtrlZ, stop - from));
  return ctrlZ != nullptr ? ctrlZ : stop;
};

// Scans of the plain form (scanPlainNumber's contract), for the runs of
// plain lines: the portable one, and one for processors with SSSE3.
struct PortablePlainScan {
  [[gnu::always_inline]] const char* operator()(const char* p, double& value) const {
    return scanPlainNumber(p, value);
  }
};

#if defined(__x86_64__)
// The shuffles that take the digits of a plain number with i integer and f
// fraction digits from the sixteen bytes at its start, the point left out,
// to the end of sixteen bytes, zeros before them.
struct PlainShuffles {
  alignas(16) std::int8_t table[8][8][16];
  constexpr PlainShuffles() : table{} {
    for (int i = 0; i < 8; ++i) {
      for (int f = 0; f < 8; ++f) {
        const int digits = i + f;
        for (int t = 0; t < 16; ++t) {
          const int j = t - (16 - digits);
          table[i][f][t] = static_cast<std::int8_t>(j < 0 ? -1 : j < i ? j : j + 1);
        }
      }
    }
  }
};
constexpr PlainShuffles kPlainShuffles;

// scanPlainNumber with SSSE3, sixteen bytes at once: the digits found by one
// compare, gathered right-aligned by one shuffle and their value made in
// pairs, fours and eights by multiply-adds. The same bytes are taken and the
// same value given; sixteen bytes from p on must be readable.
struct Ssse3PlainScan {
  // Inlined into the run's loop built for SSSE3 (the attribute keeps it out
  // of any other).
  __attribute__((target("ssse3"))) const char* operator()(const char* p, double& value) const;
};

__attribute__((target("ssse3"))) inline const char* Ssse3PlainScan::operator()(
    const char* p, double& value) const {
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  const __m128i digits =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(isDigit));
  const int integerDigits = std::countr_zero(others);
  if (integerDigits > 7)
    return nullptr;
  int fractionDigits = 0;
  int length = integerDigits;
  if (p[integerDigits] == '.') {
    fractionDigits = std::countr_zero(others >> (integerDigits + 1));
    if (fractionDigits > 7)
      return nullptr;
    length += 1 + fractionDigits;
  }
  if (integerDigits + fractionDigits == 0 || static_cast<unsigned char>(p[length]) > ' ')
    return nullptr;
  const __m128i aligned =
      _mm_shuffle_epi8(digits, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                   kPlainShuffles.table[integerDigits][fractionDigits])));
  const __m128i pairs = _mm_maddubs_epi16(aligned, _mm_set1_epi16(0x010a));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  // At most fourteen digits: below 2^53, exact as a double.
  const auto whole = static_cast<std::int64_t>(std::uint64_t{high} * 100000000 + low);
  const double magnitude = static_cast<double>(whole) / kPowersOfTen[fractionDigits];
  value = negative ? -magnitude : magnitude;
  return p + length;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
bool useSsse3 = kHasSsse3;
#endif

}  // namespace

struct TextFile::Impl {
  enum class Mode { Closed, Reading, Writing };
  enum class Opening { Read, Write, Replace };

  std::string name;
  Mode mode = Mode::Closed;
  platform::HostFile file;
  std::unique_ptr<char[]> buffer;
  // Reading: the next byte and the end of the bytes fetched. Writing: `pos`
  // bytes are waiting to be passed to the file.
  std::size_t pos = 0;
  std::size_t end = 0;
  // The file gave its last byte (or failed): every further read sees the end.
  bool exhausted = false;
  // The bytes fetched hold a Ctrl-Z somewhere, which line text must look for.
  bool ctrlZFetched = false;
  // Reading bytes handed over in memory (openReadBytes) rather than a file:
  // they are all fetched at once, `memorySize` of them.
  bool fromMemory = false;
  std::size_t memorySize = 0;

  // While reading, the byte after the bytes fetched is a Ctrl-Z, so that a
  // scan that stops at one needs no test for the end of the block (the buffer
  // has room for it, and for eight bytes read from the mark on).
  void setFetched(std::size_t count) {
    pos = 0;
    end = count;
    buffer[end] = kCtrlZ;
  }

  bool fill() {
    if (exhausted)
      return false;
    const long n = file.read(buffer.get(), kBufferSize);
    setFetched(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n < 0)
      record(static_cast<int>(-n));
    exhausted = n <= 0;
    ctrlZFetched = std::memchr(buffer.get(), kCtrlZ, end) != nullptr;
    return !exhausted;
  }

  // The next byte without consuming it; kEnd at the end of the file and at a
  // Ctrl-Z, which is never consumed.
  int peek() {
    if (pos == end && !fill())
      return kEnd;
    const char c = buffer[pos];
    return c == kCtrlZ ? kEnd : static_cast<unsigned char>(c);
  }

  // Consumes the run of bytes that `scan` finds, at most `limit` of them,
  // copying them to `copy` unless it is null; fetches further blocks as needed
  // and returns the count. A Ctrl-Z must stop `scan`: it is never consumed.
  template <class Scan>
  std::size_t consumeRun(Scan scan, char* copy, std::size_t limit) {
    std::size_t count = 0;
    while (count < limit && (pos < end || fill())) {
      const char* from = buffer.get() + pos;
      const std::size_t available = std::min(end - pos, limit - count);
      const auto n = static_cast<std::size_t>(scan(from, from + available) - from);
      if (copy != nullptr)
        std::memcpy(copy + count, from, n);
      count += n;
      pos += n;
      if (n < available)
        break;
    }
    return count;
  }

  // Reads a real from the next token, whatever its form and wherever it lies.
  [[gnu::noinline]] double readRealToken() {
    consumeRun(blanksEnd, nullptr, kNoLimit);
    if (peek() == kEnd)
      return 0;
    // The token is parsed where it lies in the block; only one that runs on
    // into the next block is gathered first.
    const char* from = buffer.get() + pos;
    const std::size_t available = std::min(end - pos, kMaxToken);
    std::size_t length = static_cast<std::size_t>(tokenEnd(from, from + available) - from);
    char gathered[kMaxToken];
    if (length < available || length == kMaxToken) {
      pos += length;
    } else {
      length = consumeRun(tokenEnd, gathered, kMaxToken);
      from = gathered;
    }
    const auto value = parseRealToken(std::string_view(from, length));
    if (!value) {
      record(kInvalidNumericInput);
      return 0;
    }
    return *value;
  }

  // The reading operations on a handle open for reading; the public ones
  // check the mode first.

  [[gnu::always_inline]] double readReal() {
    // Nearly every number lies whole within the block in the plain form, or
    // else in the short form: the blanks before it skipped and the number read
    // in one scan that stops at the token's end. Anything else takes the
    // general way, kept out of line so that this one stays small.
    const char* const block = buffer.get();
    const char* const blockEnd = block + end;
    const char* from = block + pos;
    while (isBlank(*from))  // the Ctrl-Z after the block stops it
      ++from;
    if (double value; from != blockEnd) {
      const char* stop = scanPlainNumber(from, value);
      if (stop == nullptr) {
        stop = scanShortNumber<true>(from, blockEnd, value);
        if (stop != nullptr &&
            (!endsToken(*stop) || static_cast<std::size_t>(stop - from) > kMaxToken))
          stop = nullptr;
      }
      if (stop != nullptr && stop != blockEnd) {
        pos = static_cast<std::size_t>(stop - block);
        return value;
      }
    }
    pos = static_cast<std::size_t>(from - block);
    return readRealToken();
  }

  // Lines of two numbers, as readRealPairLines tells: runs of plain lines
  // the quick way, each other line the general way.
  std::size_t readRealPairLines(double* first, double* second, std::size_t most) {
    std::size_t count = 0;
    while (count < most) {
      count += plainPairLines(first + count, second + count, most - count);
      if (count == most || pendingCode != 0 || peek() == kEnd)
        break;
      first[count] = readReal();
      second[count] = readReal();
      skipLine();
      if (pendingCode != 0)
        break;
      ++count;
    }
    return count;
  }

  // The lines, at most `most`, from here on that lie whole in the block and
  // hold two numbers of the plain form with blanks before them and the line
  // end right after, as the general way would read them; stops before the
  // first other line. Nothing here can record a code.
  std::size_t plainPairLines(double* first, double* second, std::size_t most) {
#if defined(__x86_64__)
    if (useSsse3)
      return plainPairLinesSsse3(first, second, most);
#endif
    return plainPairLinesWith(first, second, most, PortablePlainScan{});
  }

#if defined(__x86_64__)
  __attribute__((target("ssse3"))) std::size_t plainPairLinesSsse3(double* first, double* second,
                                                                   std::size_t most) {
    return plainPairLinesWith(first, second, most, Ssse3PlainScan{});
  }
#endif

  template <class Scan>
  [[gnu::always_inline]] std::size_t plainPairLinesWith(double* first, double* second,
                                                        std::size_t most, Scan scan) {
    const char* const block = buffer.get();
    const char* const blockEnd = block + end;
    const char* line = block + pos;
    std::size_t count = 0;
    for (; count < most; ++count) {
      // The Ctrl-Z after the block stops every scan.
      const char* p = line;
      while (isBlank(*p))
        ++p;
      double a;
      p = p != blockEnd ? scan(p, a) : nullptr;
      if (p == nullptr || p == blockEnd)
        break;
      while (isBlank(*p))
        ++p;
      double b;
      p = p != blockEnd ? scan(p, b) : nullptr;
      if (p == nullptr || *p != kCR || blockEnd - p < 2)
        break;
      line = p + (p[1] == kLF ? 2 : 1);
      first[count] = a;
      second[count] = b;
    }
    pos = static_cast<std::size_t>(line - block);
    return count;
  }

  [[gnu::always_inline]] std::size_t readLine(char* dest, std::size_t maxLength) {
    // Most lines lie whole within the block, and a block rarely holds a
    // Ctrl-Z: then one search for the carriage return finds the line's end.
    if (!ctrlZFetched) {
      const char* const from = buffer.get() + pos;
      const std::size_t available = std::min(end - pos, maxLength);
      const auto* cr = static_cast<const char*>(std::memchr(from, kCR, available));
      if (cr != nullptr || available == maxLength) {
        const std::size_t n = cr != nullptr ? static_cast<std::size_t>(cr - from) : available;
        std::memcpy(dest, from, n);
        pos += n;
        return n;
      }
    }
    return consumeRun(lineEnd, dest, maxLength);
  }

  // Line texts into short strings, as readShortStringLines tells: runs of
  // plain lines the quick way, each other line the general way.
  std::size_t readShortStringLines(std::uint8_t* strings, std::size_t stride, std::size_t maxLength,
                                   std::size_t count, bool& cut) {
    std::size_t lines = 0;
    while (lines < count) {
      lines += plainShortStringLines(strings + lines * stride, stride, maxLength, count - lines);
      if (lines == count)
        break;
      std::uint8_t* const string = strings + lines * stride;
      const std::size_t n = readLine(reinterpret_cast<char*>(string + 1), maxLength);
      *string = static_cast<std::uint8_t>(n);
      cut = n == maxLength && !atLineEnd();
      skipLine();
      ++lines;
      if (cut || pendingCode != 0)
        break;
    }
    return lines;
  }

  // The lines, at most `count`, from here on that lie whole in a block
  // without a Ctrl-Z, line end included, and are not cut; stops before the
  // first other line. Nothing here can record a code.
  std::size_t plainShortStringLines(std::uint8_t* strings, std::size_t stride,
                                    std::size_t maxLength, std::size_t count) {
    if (ctrlZFetched)
      return 0;
    const char* const block = buffer.get();
    const char* const blockEnd = block + end;
    const char* line = block + pos;
    std::size_t lines = 0;
    for (; lines < count; ++lines, strings += stride) {
      // A carriage return right after maxLength bytes still ends a whole text.
      const auto available = std::min(static_cast<std::size_t>(blockEnd - line), maxLength + 1);
      const auto* cr = static_cast<const char*>(std::memchr(line, kCR, available));
      if (cr == nullptr || blockEnd - cr < 2)
        break;
      const auto n = static_cast<std::size_t>(cr - line);
      *strings = static_cast<std::uint8_t>(n);
      std::memcpy(strings + 1, line, n);
      line = cr + (cr[1] == kLF ? 2 : 1);
    }
    pos = static_cast<std::size_t>(line - block);
    return lines;
  }

  bool atLineEnd() {
    const int next = peek();
    return next == kEnd || next == kCR;
  }

  [[gnu::always_inline]] void skipLine() {
    // After the numbers of a line its CR LF is usually next, within the block.
    if (end - pos >= 2 && buffer[pos] == kCR) {
      pos += buffer[pos + 1] == kLF ? 2 : 1;
      return;
    }
    skipLineSlowly();
  }

  [[gnu::noinline]] void skipLineSlowly() {
    if (pos == end || buffer[pos] != kCR)
      consumeRun(lineEnd, nullptr, kNoLimit);
    if (peek() == kCR) {
      ++pos;
      if (peek() == kLF)
        ++pos;
    }
  }

  bool reading() {
    if (mode == Mode::Reading)
      return true;
    record(kNotOpenForInput);
    return false;
  }

  void put(const char* bytes, std::size_t size) {
    if (mode != Mode::Writing) {
      record(kNotOpenForOutput);
      return;
    }
    while (size > 0) {
      const std::size_t n = std::min(size, kBufferSize - pos);
      std::memcpy(buffer.get() + pos, bytes, n);
      pos += n;
      bytes += n;
      size -= n;
      if (pos == kBufferSize)
        flush();
    }
  }

  // Bytes that fail to reach the file are dropped: the file keeps what was
  // passed before, and writing goes on.
  void flush() {
    if (pos > 0)
      record(file.write(buffer.get(), pos));
    pos = 0;
  }

  // Flushes a handle open for writing and closes the file; the failures are
  // recorded in the order they happen.
  void finish() {
    if (mode == Mode::Writing)
      flush();
    record(file.close());
    mode = Mode::Closed;
    pos = end = 0;
    exhausted = false;
    fromMemory = false;
  }

  // The bytes in memory, from the first: everything there is to fetch.
  void fetchMemory() {
    setFetched(memorySize);
    exhausted = true;
    ctrlZFetched = std::memchr(buffer.get(), kCtrlZ, end) != nullptr;
  }

  void openBytes(std::string_view bytes) {
    if (mode != Mode::Closed)
      finish();
    buffer = std::make_unique_for_overwrite<char[]>(std::max(bytes.size(), kBufferSize) +
                                                    kBlockMarkRoom);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    memorySize = bytes.size();
    fromMemory = true;
    mode = Mode::Reading;
    fetchMemory();
  }

  void open(Opening opening) {
    if (mode != Mode::Closed)
      finish();
    if (!buffer)
      buffer = std::make_unique_for_overwrite<char[]>(kBufferSize + kBlockMarkRoom);
    const std::string path = platform::hostPath(name);
    const auto kinds =
        platform::inFixedFolder(name) ? platform::FileKinds::RegularOnly : platform::FileKinds::Any;
    // What a replacement replaces is the user's data (the spectrum a crop
    // rewrites): on the disk before the rename.
    const auto sync = platform::Sync::WhenReplacing;
    const int code = opening == Opening::Read    ? file.openRead(path, kinds)
                     : opening == Opening::Write ? file.openWrite(path, kinds)
                                                 : file.openReplace(path, sync);
    record(code);
    if (code == platform::kNotRegularFile)
      pendingPath = path;
    if (code == 0)
      mode = opening == Opening::Read ? Mode::Reading : Mode::Writing;
    setFetched(0);
  }
};

void TextFile::ImplDelete::operator()(Impl* impl) const {
  delete impl;
}

TextFile::Impl& TextFile::impl() {
  if (!impl_)
    impl_.reset(new Impl());
  return *impl_;
}

const TextFile::Impl& TextFile::impl() const {
  static const Impl unused;
  return impl_ ? *impl_ : unused;
}

TextFile::~TextFile() {
  // A handle that a failure left open still passes on its buffered bytes, so
  // nothing written is lost; quietly, as a code recorded here would surface at
  // some unrelated later check.
  if (impl_ && impl_->mode == Impl::Mode::Writing)
    impl_->file.write(impl_->buffer.get(), impl_->pos);
}

void TextFile::bind(std::string_view systemName) {
  if (impl().mode != Impl::Mode::Closed)
    impl().finish();
  impl().name = systemName.substr(0, kMaxFileName);
}

const std::string& TextFile::name() const {
  return impl().name;
}

void TextFile::openRead() {
  impl().open(Impl::Opening::Read);
}

void TextFile::openWrite() {
  impl().open(Impl::Opening::Write);
}

void TextFile::openReplace() {
  impl().open(Impl::Opening::Replace);
}

void TextFile::openReadBytes(std::string_view bytes) {
  impl().openBytes(bytes);
}

void TextFile::rewind() {
  Impl& f = impl();
  if (!f.reading())
    return;
  if (f.fromMemory) {
    f.fetchMemory();
    return;
  }
  record(f.file.rewind());
  f.setFetched(0);
  f.exhausted = false;
}

std::optional<platform::FileIdentity> TextFile::identity() const {
  return impl().file.identity();
}

bool TextFile::isOpen() const {
  return impl().mode != Impl::Mode::Closed;
}

bool TextFile::isOpenForReading() const {
  return impl().mode == Impl::Mode::Reading;
}

bool TextFile::isOpenForWriting() const {
  return impl().mode == Impl::Mode::Writing;
}

bool TextFile::eof() {
  Impl& f = impl();
  return !f.reading() || f.peek() == kEnd;
}

double TextFile::readReal() {
  Impl& f = impl();
  return f.reading() ? f.readReal() : 0;
}

std::size_t TextFile::readRealPairLines(double* first, double* second, std::size_t most) {
  Impl& f = impl();
  return f.reading() ? f.readRealPairLines(first, second, most) : 0;
}

std::size_t TextFile::readLine(char* dest, std::size_t maxLength) {
  Impl& f = impl();
  return f.reading() ? f.readLine(dest, maxLength) : 0;
}

std::string TextFile::readLine(std::size_t maxLength) {
  std::string line(maxLength, '\0');
  line.resize(readLine(line.data(), maxLength));
  return line;
}

std::size_t TextFile::readShortStringLines(std::uint8_t* strings, std::size_t stride,
                                           std::size_t maxLength, std::size_t count, bool& cut) {
  cut = false;
  Impl& f = impl();
  return f.reading() ? f.readShortStringLines(strings, stride, maxLength, count, cut) : 0;
}

bool TextFile::atLineEnd() {
  Impl& f = impl();
  return !f.reading() || f.atLineEnd();
}

void TextFile::skipLine() {
  if (Impl& f = impl(); f.reading())
    f.skipLine();
}

void TextFile::writeReal(double value) {
  writeText(FileNumber(value));
}

void TextFile::writeInteger(std::int32_t value) {
  writeText(IntegerText(value));
}

void TextFile::writeText(std::string_view text) {
  impl().put(text.data(), text.size());
}

void TextFile::writeChar(char c) {
  impl().put(&c, 1);
}

void TextFile::writeLineEnd() {
  writeText("\r\n");
}

void TextFile::close() {
  if (impl().mode == Impl::Mode::Closed) {
    record(kNotOpen);
    return;
  }
  impl().finish();
}

void allowVectorScans(bool allowed) {
#if defined(__x86_64__)
  useSsse3 = allowed && kHasSsse3;
#else
  static_cast<void>(allowed);
#endif
}

int ioResult() {
  return pendingCode;
}

void clearIoResult() {
  pendingCode = 0;
}

void ioCheck() {
  if (pendingCode == 0)
    return;
  const int code = pendingCode;
  pendingCode = 0;
  if (code == platform::kNotRegularFile)
    platform::raiseFailure(platform::notRegularFileMessage(pendingPath));
  platform::raiseFailure(ioMessage(code));
}

std::string ioMessage(int code) {
  switch (code) {
    case platform::kFileNotFound:
      return "File not found";
    case platform::kPathNotFound:
      return "Invalid filename";
    case platform::kTooManyOpenFiles:
      return "Too many open files";
    case platform::kAccessDenied:
      return "File access denied";
    case kReadBeyondEnd:
      return "Read beyond end of file";
    case platform::kDiskFull:
      return "Disk full";
    case kInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string_view textBeforeCtrlZ(std::string_view bytes) {
  return bytes.substr(0, bytes.find(kCtrlZ));
}

void writeTextLines(TextFile& file, std::string_view systemName, std::size_t count,
                    const std::function<void(std::size_t)>& writeLine) {
  file.bind(systemName);
  file.openWrite();
  ioCheck();
  for (std::size_t i = 0; i < count; ++i) {
    writeLine(i);
    file.writeLineEnd();
    ioCheck();
  }
  file.close();
  ioCheck();
}

}  // namespace kora::textio
