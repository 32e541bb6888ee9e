#pragma once
// The one wrapper around cfitsio: a file handle closed by RAII, and cfitsio's
// status codes turned into FitsError carrying cfitsio's own message text.
// Nothing outside this wrapper calls cfitsio.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/errors/errors.h"
#include "interchange/fits/compressed_hdu.h"

namespace kora::interchange {

// A cfitsio failure (kind Fits): what we were doing, then cfitsio's own
// message.
class FitsError : public ToolError {
 public:
  FitsError(const std::string& what, int status);
  // A move past the last HDU of the file.
  bool isEndOfFile() const;

 private:
  int status_;
};

enum class HduKind { Image, AsciiTable, BinaryTable };

// What a table column holds, from its TFORM.
enum class ColumnKind {
  Number,          // integers and reals, scaled by TSCAL/TZERO
  Complex,         // complex numbers (C, M): a real and an imaginary part each
  Text,            // strings (A)
  Logical,         // logicals (L)
  Bits,            // bit arrays (X)
  VariableLength,  // P and Q descriptors
};

// One column of a table HDU as its header describes it.
struct FitsColumn {
  std::string name;  // TTYPEn, as written
  std::string unit;  // TUNITn, empty when absent
  ColumnKind kind = ColumnKind::Number;
  std::int64_t repeat;  // elements a row
};

// cfitsio's tables set up now: a process that forks a worker for each input
// does it once, and the workers inherit them rather than each filling its own.
void prepareFits();

class FitsFile {
 public:
  // Opens an existing file read-only by its plain name (no extended file-name
  // syntax). The bytes of a file that was gzip-compressed are opened from
  // memory, see openMemory.
  static FitsFile openDisk(const std::string& path);
  // Opens FITS bytes held in memory (read-only); `bytes` must outlive the file.
  static FitsFile openMemory(const std::string& name, const std::vector<unsigned char>& bytes);
  static FitsFile openMemory(const std::string& name, std::string_view bytes);
  // Creates a new file for writing (fails when it exists).
  static FitsFile create(const std::string& path);

  FitsFile(FitsFile&&) noexcept;
  FitsFile& operator=(FitsFile&&) noexcept;
  ~FitsFile();

  // Closes now, turning a failed close into FitsError (the destructor closes
  // quietly).
  void close();

  // The HDUs up to the first that cannot be read.
  int hduCount();
  // Moves to HDU `index`, 0 the primary. Every header on the way is checked
  // from the file's bytes before cfitsio reads it (compressed_hdu.h), and so
  // are the tiles of a compressed image: what cfitsio would not survive
  // throws ToolError naming its HDU.
  void moveTo(int index);
  int currentHdu();
  HduKind hduKind();
  // The HDU's EXTNAME, or empty.
  std::string extensionName();

  // Header. Raw 80-character cards in order (values keep their trailing
  // blanks, which the keyword readers strip).
  std::vector<std::string> cards();
  bool hasKey(const std::string& key);
  std::string keyString(const std::string& key);  // throws when absent
  double keyDouble(const std::string& key);       // throws when absent or not a number

  // Image: the axis lengths (NAXISn in order); empty for a header-only HDU.
  std::vector<std::int64_t> imageShape();
  // Reads `count` pixels from the 1-based pixel `first` (counted over the
  // whole image, first axis fastest) as doubles with BSCALE/BZERO applied;
  // blank pixels (BLANK, or NaN in float images) become NaN, infinite ones
  // stay infinite. The tiles of a compressed image are checked first.
  std::vector<double> readPixels(std::int64_t first, std::int64_t count);

  // Table.
  std::int64_t rowCount();
  std::vector<FitsColumn> columns();
  // Column `column` (1-based), rows `firstRow`..`firstRow+rowCount-1`, all
  // elements of each row in order, TSCAL/TZERO applied, nulls as NaN,
  // infinities as they are.
  std::vector<double> readColumn(int column, std::int64_t firstRow, std::int64_t rows);
  // A logical column (L) read alike: true for T, false for F, nullopt for a
  // null (neither).
  std::vector<std::optional<bool>> readLogicalColumn(int column, std::int64_t firstRow,
                                                     std::int64_t rows);

  // Writing (tests build fixtures through these; pixels are converted to a
  // compressed image's own type, as cfitsio requires; the normalising tool adds
  // its own writers here too).
  void createImage(int bitpix, const std::vector<std::int64_t>& shape);
  // A tile-compressed image ("RICE_1", "GZIP_1", "GZIP_2", "HCOMPRESS_1",
  // "PLIO_1") of tiles `tile`, written as cfitsio writes one: a table HDU
  // after an empty primary when the file is new; images created after it are
  // compressed alike.
  void createCompressedImage(const std::string& compression, int bitpix,
                             const std::vector<std::int64_t>& shape,
                             const std::vector<std::int64_t>& tile);
  void writePixels(std::int64_t first, const std::vector<double>& values);
  void createBinaryTable(const std::string& extname, const std::vector<std::string>& names,
                         const std::vector<std::string>& forms,
                         const std::vector<std::string>& units);
  void createAsciiTable(const std::string& extname, const std::vector<std::string>& names,
                        const std::vector<std::string>& forms,
                        const std::vector<std::string>& units);
  void writeColumn(int column, std::int64_t firstRow, const std::vector<double>& values);
  // Rows from `firstRow` of a binary table whose every column is one double
  // (TFORM 1D), the columns given in order and of one length: the same bytes
  // as writeColumn for each, written a stretch of whole rows at a time.
  void writeDoubleRows(std::int64_t firstRow,
                       const std::vector<const std::vector<double>*>& columns);
  // A logical column (L): T for true, F for false.
  void writeLogicalColumn(int column, std::int64_t firstRow, const std::vector<bool>& values);
  // A keyword, with its comment when one is given.
  void writeKey(const std::string& key, double value, const std::string& comment = "");
  void writeKey(const std::string& key, long long value, const std::string& comment = "");
  void writeKey(const std::string& key, const std::string& value, const std::string& comment = "");
  // A whole 80-character card, written as given.
  void writeCard(const std::string& card);

  // A file built in memory (for outputs written whole through a temporary
  // file); `memoryBytes` closes it and returns the complete file.
  static FitsFile createMemory(const std::string& name);
  std::string memoryBytes();
  // A new file written into `descriptor`, an empty file open for reading and
  // writing that the caller keeps and closes; close() completes it.
  static FitsFile createOnDescriptor(const std::string& name, int descriptor);
  // A real keyword with 17 significant digits, so it reads back to the same
  // double, and its comment.
  void writeExactKey(const std::string& key, double value, const std::string& comment);
  void writeHistory(const std::string& text);

  const std::string& name() const { return name_; }

 private:
  struct Handle;
  FitsFile(std::string name, std::unique_ptr<Handle> handle);
  void check(int status, const std::string& doing) const;
  // A file opened from bytes: the current HDU's data must end before the
  // bytes do (ToolError otherwise).
  void checkDataInFile();
  // Values a row of a table column, its data checked to lie in the file.
  std::int64_t columnRepeat(int column);
  // Moves cfitsio to HDU `index` once every header on the way is checked;
  // cfitsio's status.
  int stepTo(int index);
  // Checks the header of HDU `index`, which starts at byte `start`.
  void checkHeaderAt(int index, std::int64_t start);
  // The current HDU's tiles, when it is a compressed image.
  void checkTiles();
  void checkTile(const CompressedImage& image, int column, std::int64_t row, std::int64_t length,
                 std::int64_t plainLength);

  std::string name_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace kora::interchange
