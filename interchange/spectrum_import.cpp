/*
 * Loads one spectrum from disk and cleans it. The first bytes of the file, not its name, choose
 * the reader: FITS, gzip, or text for anything else; gzip data is inflated in memory and its
 * content then told apart the same way. The reader fills `read`, the points as found in the file.
 * The column lengths are compared next, and cleanSpectrum derives `clean`, the drop counts and the
 * order flags from `read`, which it leaves as it was. Errors raised here, and FitsErrors, leave as
 * ImportError with the path in front.
 */
#include "interchange/spectrum_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

#include "interchange/fits_spectrum.h"
#include "interchange/text_spectrum.h"

namespace kora::interchange {

namespace {

// Rounds down to whole units of 2^20 bytes: 1,572,864 bytes read as "1 MB", so a file just over a
// limit can show the same number as the limit.
std::string megabytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// A regular file read whole, refused beyond `limit` bytes before reading.
class InputFile {
 public:
  InputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      fail(std::strerror(errno));
    // Asks the open descriptor, not the path, so the type and size belong to the very file that is
    // read later.
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
      fail(std::strerror(errno));
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode))
      fail("is a folder, not a spectrum file");
    // Only for a regular file is st_size the length of the content, which `head` and `read` rely
    // on.
    if (!S_ISREG(info.st_mode))
      fail("is not a regular file");
    size_ = static_cast<std::size_t>(info.st_size);
  }
  ~InputFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::size_t size() const { return size_; }

  // The first `count` bytes (fewer in a shorter file).
  std::string head(std::size_t count) {
    std::string bytes(std::min(count, size_), '\0');
    // pread leaves the file offset alone, so `head` and `read` can be called in any order.
    const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), 0);
    if (n < 0)
      fail(std::strerror(errno));
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }

  // The size noted at opening decides both the refusal and the buffer, so bytes appended to the
  // file later are not read.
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
    // Cuts off the zero filling that remains when the file turned out shorter than at opening.
    bytes.resize(done);
    return bytes;
  }

  [[noreturn]] void fail(const std::string& what) const { throw ImportError(path_ + ": " + what); }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

bool isGzip(std::string_view bytes) {
  // The casts matter where char is signed: there 0x8b is stored as a negative value and would
  // never equal the constant.
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

bool isFits(std::string_view bytes) {
  // substr shortens itself to what is there, so a file of fewer than nine bytes simply compares
  // unequal.
  return bytes.substr(0, 9) == "SIMPLE  =";
}

// Decompresses gzip data (one member or several in a row) ourselves, so that
// the decompressed size is bounded: cfitsio would grow its buffer without
// limit.
std::vector<unsigned char> gunzip(std::string_view compressed, const std::string& name) {
  std::vector<unsigned char> out;
  z_stream zs{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer rather
  // than a zlib one.
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    throw ImportError(name + ": cannot start gzip decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  constexpr std::size_t kChunk = 1 << 20;
  int result = Z_OK;
  try {
    while (true) {
      if (out.size() >= kMaxDecompressedBytes) {
        throw ImportError(name + ": decompresses to more than " + megabytes(kMaxDecompressedBytes) +
                          "; refused");
      }
      // At least 1 after the check above, so inflate always has space to write into.
      const std::size_t room = std::min(kChunk, kMaxDecompressedBytes - out.size());
      const std::size_t before = out.size();
      out.resize(before + room);
      zs.next_out = out.data() + before;
      zs.avail_out = static_cast<uInt>(room);
      result = inflate(&zs, Z_NO_FLUSH);
      // Keeps only what inflate wrote: with 1,048,576 bytes of room and 1,000,000 left over,
      // 48,576 stay.
      out.resize(before + room - zs.avail_out);
      if (result == Z_STREAM_END) {
        // Another member follows if the gzip magic comes next. inflateReset keeps the input
        // position, so decoding goes on there and appends to `out`; other trailing bytes are
        // ignored.
        if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
          inflateReset(&zs);
          continue;
        }
        break;
      }
      if (result == Z_BUF_ERROR && zs.avail_in == 0) {
        throw ImportError(name + ": its gzip data is truncated");
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        throw ImportError(name + ": its gzip data is damaged (" +
                          std::string(zs.msg != nullptr ? zs.msg : "inflate failed") + ")");
      }
      // Input used up with output space to spare means the end of the stream is absent. With the
      // output full, inflate may still hold bytes back, so the loop goes round again.
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        throw ImportError(name + ": its gzip data is truncated");
      }
    }
  } catch (...) {
    // Also reached when growing `out` runs out of memory; the zlib state must be freed by hand on
    // every way out.
    inflateEnd(&zs);
    throw;
  }
  inflateEnd(&zs);
  return out;
}

// Must run before cleanSpectrum, which reads both columns with one index.
void sizeCheck(const ImportedSpectrum& s) {
  if (s.read.flux.size() != s.read.wavelength.size()) {
    throw ImportError(s.file + ": its wavelength and flux columns differ in length");
  }
}

}  // namespace

ImportedSpectrum importSpectrum(const std::string& path, const ImportOptions& options) {
  ImportedSpectrum spectrum;
  spectrum.file = path;
  {
    InputFile input(path);
    // Enough for both signatures: nine bytes for FITS, two for gzip.
    const std::string head = input.head(16);
    if (isFits(head)) {
      // A name is a name: no extended file-name syntax.
      try {
        FitsFile file = FitsFile::openDisk(path);
        readFitsSpectrum(file, path, options, spectrum);
      } catch (const FitsError& e) {
        throw ImportError(path + ": " + e.what());
      }
    } else if (isGzip(head)) {
      const std::string compressed = input.read(kMaxTextBytes, "a compressed spectrum");
      const std::vector<unsigned char> bytes = gunzip(compressed, path);
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (isFits(text)) {
        try {
          FitsFile file = FitsFile::openMemory(path, bytes);
          readFitsSpectrum(file, path, options, spectrum);
        } catch (const FitsError& e) {
          throw ImportError(path + ": " + e.what());
        }
      } else {
        // Unpacked text has to meet the same limit as a plain text file; unpacked FITS is bound
        // only by the limit in gunzip.
        if (bytes.size() > kMaxTextBytes) {
          throw ImportError(path + ": decompresses to more than " + megabytes(kMaxTextBytes) +
                            " of text");
        }
        readTextSpectrum(text, path, options, spectrum);
      }
    } else {
      readTextSpectrum(input.read(kMaxTextBytes, "a text spectrum"), path, options, spectrum);
    }
  }
  sizeCheck(spectrum);
  cleanSpectrum(spectrum, options);
  if (spectrum.clean.size() == 0) {
    throw ImportError(path + ": no point is left (" + std::to_string(spectrum.read.size()) +
                      " read, " + std::to_string(spectrum.dropped.total()) +
                      " dropped: " + describeDrops(spectrum.dropped) + ")");
  }
  return spectrum;
}

// Kinds with a count of 0 are left out: one blank and two duplicates give "1 blank pixel or null
// value, 2 repeated wavelengths".
std::string describeDrops(const DropCounts& dropped) {
  std::string text;
  const auto add = [&](std::int64_t n, const char* one, const char* many) {
    if (n == 0)
      return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(dropped.blank, "blank pixel or null value", "blank pixels or null values");
  add(dropped.nonFinite, "not finite", "not finite");
  add(dropped.outOfRange, "outside the range", "outside the range");
  add(dropped.duplicate, "repeated wavelength", "repeated wavelengths");
  return text.empty() ? "none" : text;
}

// Resets every result it sets, so it can run again on the same `read` with other options.
void cleanSpectrum(ImportedSpectrum& spectrum, const ImportOptions& options) {
  const auto& read = spectrum.read;
  const bool fits = spectrum.hdu >= 0;
  // The error and pixel columns are optional; one whose length does not match is treated as absent
  // and stays empty in `clean`.
  const bool hasError = read.error.size() == read.size();
  const bool hasPixel = read.pixel.size() == read.size();
  spectrum.dropped = DropCounts{};
  std::vector<std::size_t> keep;
  keep.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const double w = read.wavelength[i], f = read.flux[i];
    if (!std::isfinite(w) || !std::isfinite(f)) {
      // In FITS a NaN flux is a blank pixel or a null cell.
      ++(fits && std::isnan(f) && std::isfinite(w) ? spectrum.dropped.blank
                                                   : spectrum.dropped.nonFinite);
      continue;
    }
    // Both bounds are inclusive. NaN would pass these comparisons, hence the finite check first;
    // each point is counted under one reason only.
    if ((options.rangeLow && w < *options.rangeLow) ||
        (options.rangeHigh && w > *options.rangeHigh)) {
      ++spectrum.dropped.outOfRange;
      continue;
    }
    keep.push_back(i);
  }
  const auto waveOf = [&](std::size_t i) { return read.wavelength[i]; };
  spectrum.reversed = spectrum.sorted = false;
  // Judged on the kept points alone, so a dropped point cannot set a flag. Equal neighbours still
  // count as ascending.
  const bool ascending =
      std::is_sorted(keep.begin(), keep.end(),
                     [&](std::size_t a, std::size_t b) { return waveOf(a) < waveOf(b); });
  if (!ascending) {
    const bool descending =
        std::is_sorted(keep.begin(), keep.end(),
                       [&](std::size_t a, std::size_t b) { return waveOf(a) > waveOf(b); });
    (descending ? spectrum.reversed : spectrum.sorted) = true;
    // Stable: of equal wavelengths the one first in the file stays first.
    std::stable_sort(keep.begin(), keep.end(),
                     [&](std::size_t a, std::size_t b) { return waveOf(a) < waveOf(b); });
  }
  auto& clean = spectrum.clean;
  clean = SpectrumPoints{};
  for (std::size_t k = 0; k < keep.size(); ++k) {
    const std::size_t i = keep[k];
    // Sorting made equal wavelengths adjacent, so comparing with the last one written is enough.
    // Wavelengths 5000, 4000, 5000 with fluxes 1, 2, 3 become 4000 with 2 and 5000 with 1, and one
    // duplicate is counted.
    if (!clean.wavelength.empty() && clean.wavelength.back() == read.wavelength[i]) {
      ++spectrum.dropped.duplicate;
      continue;
    }
    clean.wavelength.push_back(read.wavelength[i]);
    clean.flux.push_back(read.flux[i]);
    if (hasError)
      clean.error.push_back(read.error[i]);
    if (hasPixel)
      clean.pixel.push_back(read.pixel[i]);
  }
}

}  // namespace kora::interchange
