#include "interchange/import/spectrum_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "interchange/fits/fits_reader.h"
#include "interchange/model/clean.h"
#include "interchange/text/text_reader.h"

namespace kora::interchange {

namespace {

std::string megabytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// A regular file read whole, refused beyond `limit` bytes before reading.
// Opened without waiting: a pipe without a writer would block the open, and
// a socket cannot be opened (ENXIO); both are refused for what they are.
class InputFile {
 public:
  explicit InputFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0)
      fail(errno == ENXIO ? "is not a regular file" : std::strerror(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
      fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode))
      fail("is a folder, not a spectrum file");
    if (!S_ISREG(info.st_mode))
      fail("is not a regular file");
    size_ = static_cast<std::size_t>(info.st_size);
  }
  ~InputFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::size_t size() const { return size_; }

  // The first `count` bytes (fewer in a shorter file).
  std::string head(std::size_t count) { return at(0, count); }

  // `count` bytes from `offset` (fewer at the end).
  std::string at(std::size_t offset, std::size_t count) {
    std::string bytes(offset < size_ ? std::min(count, size_ - offset) : 0, '\0');
    const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0)
      fail(std::strerror(errno));
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }

  std::string read(std::size_t limit, const char* what) {
    if (size_ > limit) {
      fail("is too large for " + std::string(what) + " (" + megabytes(size_) + "; at most " +
           megabytes(limit) + ")");
    }
    std::string bytes(size_, '\0');
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        fail(std::strerror(errno));
      if (n == 0)
        break;  // shrank while we read
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  [[noreturn]] void fail(const std::string& what) const { throw ToolError(ErrorKind::Input, what); }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

bool isFits(std::string_view bytes) {
  return bytes.substr(0, 9) == "SIMPLE  =";
}

// Decompresses gzip data (one member or several in a row) ourselves, so that
// the decompressed size is bounded: cfitsio would grow its buffer without
// limit. Each step inflates into one reused chunk and keeps only what came
// out, so that a member that holds nothing costs nothing.
std::vector<unsigned char> gunzip(std::string_view compressed) {
  std::vector<unsigned char> out;
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    throw ToolError(ErrorKind::Input, "cannot start gzip decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  constexpr std::size_t kChunk = 1 << 20;
  const std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
  int result = Z_OK;
  try {
    while (true) {
      if (out.size() >= kMaxDecompressedBytes) {
        throw ToolError(ErrorKind::Input, "decompresses to more than " +
                                              megabytes(kMaxDecompressedBytes) + "; refused");
      }
      const std::size_t room = std::min(kChunk, kMaxDecompressedBytes - out.size());
      zs.next_out = chunk.get();
      zs.avail_out = static_cast<uInt>(room);
      result = inflate(&zs, Z_NO_FLUSH);
      out.insert(out.end(), chunk.get(), chunk.get() + (room - zs.avail_out));
      if (result == Z_STREAM_END) {
        if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
          inflateReset(&zs);
          continue;
        }
        break;
      }
      if (result == Z_BUF_ERROR && zs.avail_in == 0) {
        throw ToolError(ErrorKind::Input, "its gzip data is truncated");
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        throw ToolError(ErrorKind::Input,
                        "its gzip data is damaged (" +
                            std::string(zs.msg != nullptr ? zs.msg : "inflate failed") + ")");
      }
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        throw ToolError(ErrorKind::Input, "its gzip data is truncated");
      }
    }
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  inflateEnd(&zs);
  return out;
}

// The first `count` bytes that gzip data decompresses to (fewer when it
// holds fewer or is damaged), read a piece at a time.
std::string gunzippedHead(InputFile& input, std::size_t count) {
  std::string out(count, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return {};
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(count);
  constexpr std::size_t kPiece = 1 << 16;
  std::size_t offset = 0;
  for (std::string piece; zs.avail_out > 0; offset += piece.size()) {
    piece = input.at(offset, kPiece);
    if (piece.empty())
      break;
    zs.next_in = reinterpret_cast<Bytef*>(piece.data());
    zs.avail_in = static_cast<uInt>(piece.size());
    const int result = inflate(&zs, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_BUF_ERROR)
      break;
  }
  out.resize(count - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

// What a reader is given: the input on disk, or its decompressed bytes.
struct Source {
  const std::string& path;
  InputFile& disk;
  const std::vector<unsigned char>* memory;  // null while reading from disk
  std::string_view head;                     // the first bytes
};

using ReadFunction = void (*)(const Source&, const ImportOptions&, ImportedSpectrum&);

// A reader: does this look like mine, and read.
struct Reader {
  bool (*claims)(std::string_view head);
  ReadFunction read;
};

bool anything(std::string_view) {
  return true;
}

// A name is a name: no extended file-name syntax.
void readFits(const Source& source, const ImportOptions& options, ImportedSpectrum& spectrum) {
  FitsFile file = source.memory != nullptr ? FitsFile::openMemory(source.path, *source.memory)
                                           : FitsFile::openDisk(source.path);
  readFitsSpectrum(file, options, spectrum);
}

void readText(const Source& source, const ImportOptions& options, ImportedSpectrum& spectrum) {
  if (source.memory == nullptr) {
    readTextSpectrum(source.disk.read(kMaxTextBytes, "a text spectrum"), options, spectrum);
    return;
  }
  if (source.memory->size() > kMaxTextBytes) {
    throw ToolError(ErrorKind::Input,
                    "decompresses to more than " + megabytes(kMaxTextBytes) + " of text");
  }
  const std::string_view text(reinterpret_cast<const char*>(source.memory->data()),
                              source.memory->size());
  readTextSpectrum(text, options, spectrum);
}

void readWith(std::span<const Reader> readers, const Source& source, const ImportOptions& options,
              ImportedSpectrum& spectrum) {
  for (const Reader& reader : readers) {
    if (reader.claims(source.head)) {
      reader.read(source, options, spectrum);
      return;
    }
  }
}

// What a gzip member may hold.
constexpr Reader kDecompressedReaders[] = {
    {isFits, readFits},
    {anything, readText},
};

void readGzip(const Source& source, const ImportOptions& options, ImportedSpectrum& spectrum) {
  const std::vector<unsigned char> bytes =
      gunzip(source.disk.read(kMaxTextBytes, "a compressed spectrum"));
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 16));
  readWith(kDecompressedReaders, Source{source.path, source.disk, &bytes, head}, options, spectrum);
}

// In order: the first that claims the input reads it.
constexpr Reader kReaders[] = {
    {isFits, readFits},
    {isGzip, readGzip},
    {anything, readText},
};

void readAny(const std::string& path, const ImportOptions& options, ImportedSpectrum& spectrum) {
  InputFile input(path);
  const std::string head = input.head(16);
  readWith(kReaders, Source{path, input, nullptr, head}, options, spectrum);
  if (spectrum.read.flux.size() != spectrum.read.wavelength.size()) {
    throw ToolError(ErrorKind::Content, "its wavelength and flux columns differ in length");
  }
}

}  // namespace

std::optional<bool> holdsFits(const std::string& path) {
  try {
    InputFile input(path);
    const std::string head = input.head(16);
    return isFits(head) || (isGzip(head) && isFits(gunzippedHead(input, 16)));
  } catch (const ToolError&) {
    return std::nullopt;
  }
}

ImportedSpectrum importSpectrum(const std::string& path, const ImportOptions& options,
                                KeptPoints kept) {
  ImportedSpectrum spectrum;
  spectrum.file = path;
  try {
    readAny(path, options, spectrum);
  } catch (const ToolError& e) {
    throw e.within(path + ": ");
  }
  const std::size_t read = spectrum.read.size();
  if (cleanSpectrum(spectrum, options, kept) == 0) {
    throw ToolError(ErrorKind::Content, path + ": no point is left (" + std::to_string(read) +
                                            " read, " + std::to_string(spectrum.dropped.total()) +
                                            " dropped: " + describeDrops(spectrum.dropped) + ")");
  }
  return spectrum;
}

}  // namespace kora::interchange
