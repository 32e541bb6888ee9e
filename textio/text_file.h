#pragma once
// Text files as the system reads and writes them: single bytes with no
// translation, Ctrl-Z (26) ends a file wherever it stands, a line end is CR LF
// or CR alone (a lone LF is a blank to a number and a plain character to line
// text). The operations never stop on a failure: they record its code as the
// pending I/O code (replacing any earlier one) and go on; `ioCheck` turns a
// pending code into the I/O failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_file.h"

namespace kora::textio {

// Codes of the text-file layer itself (the file error codes come from the
// platform): handle not open, not open for reading, not open for writing,
// malformed number.
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
inline constexpr int kInvalidNumericInput = 106;

// The longest file name a handle keeps.
inline constexpr std::size_t kMaxFileName = 259;

class TextFile {
 public:
  // Nothing is allocated until the handle is first used, so a handle can be
  // part of state made before the program runs.
  constexpr TextFile() noexcept = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Sets the system file name (cut to 259 characters) and the mode closed. A
  // handle that is still open is closed first, recording a failed close as
  // close does.
  void bind(std::string_view systemName);
  const std::string& name() const;

  // Open the bound file (through the fixed-folder mapping). An open handle is
  // closed first, as by close. A failed open records the file error code and
  // leaves the handle closed and bound; a file to be written is then unchanged.
  // A file of the fixed folder must be a regular file: anything else is
  // refused without waiting on it, and the I/O check names the file.
  void openRead();
  void openWrite();  // creates the file, or empties it
  // Opens for writing a new content that replaces the file at the close, and
  // only when every write reached it (platform::HostFile::openReplace); a
  // failure leaves the file as it was. The user's data it replaces (the crop
  // of the spectrum) is on the disk before the rename.
  void openReplace();
  // Opens for reading a copy of `bytes` as though they were a file's content:
  // every read, the end test and rewind behave as on that file. The bound name
  // is kept; identity() stays empty. For checking a text before it is written.
  void openReadBytes(std::string_view bytes);
  // Goes back to the first byte of the file open for reading: a second pass
  // over the same file, whatever has been renamed over its name since.
  void rewind();
  // The file the open met; empty while closed.
  std::optional<platform::FileIdentity> identity() const;

  bool isOpen() const;
  bool isOpenForReading() const;
  bool isOpenForWriting() const;

  // True at the end of the file or before a Ctrl-Z; consumes nothing.
  bool eof();
  // Skips bytes <= 32, takes a token of at most 64 bytes and converts it; at
  // the end of the file returns 0 without a code. A malformed token, or one
  // beyond the range of a double, records 106.
  double readReal();
  // The bytes up to the next CR, the end of the file or maxLength bytes; the
  // CR is not consumed.
  std::string readLine(std::size_t maxLength = 80);
  // The same into `dest` (room for maxLength bytes, no terminator added), for
  // callers that keep lines in storage of their own; returns the length.
  std::size_t readLine(char* dest, std::size_t maxLength);
  // True when the next byte ends the line text: a CR, a Ctrl-Z or the end of
  // the file (so line text read just before was the whole line); consumes
  // nothing.
  bool atLineEnd();
  // Consumes up to and including the next CR, then one LF right after it.
  void skipLine();
  // Reads lines of two numbers into first[0..] and second[0..], at most
  // `most` of them, each as eof, then readReal twice and skipLine: what a
  // reader of number pairs does at every line, in one call for a run of lines.
  // Stops at the end of the file, after `most` lines, or where a code is
  // pending (recorded by the end test, or by the line just read and skipped,
  // which is not counted; its numbers are stored). Returns the count of lines
  // read.
  std::size_t readRealPairLines(double* first, double* second, std::size_t most);
  // Reads lines, each as readLine then skipLine, into short strings (a length
  // byte, then room for maxLength < 256 bytes of text: Pascal's
  // string[maxLength]) laid out `stride` bytes apart from `strings` on: at
  // most `count` lines in one call for a run of lines. Stops after the line at
  // which a code is pending, or after a line whose text was cut (maxLength
  // bytes read and the next byte not the line's end), which `cut` then tells.
  // Returns the count of lines read, that last one included; at least one
  // when `count` is, unless a code is pending because the handle is not open
  // for reading.
  std::size_t readShortStringLines(std::uint8_t* strings, std::size_t stride, std::size_t maxLength,
                                   std::size_t count, bool& cut);

  void writeReal(double value);           // FileNumber form
  void writeInteger(std::int32_t value);  // IntegerText form
  void writeText(std::string_view text);
  void writeChar(char c);
  void writeLineEnd();  // CR LF

  // Passes buffered bytes to the file and closes it; the name stays bound. A
  // handle that is not open records 103. A failed write of the buffered bytes
  // or a failed close records the file error code; the handle is closed anyway.
  void close();

 private:
  struct Impl;
  Impl& impl();
  const Impl& impl() const;  // an unused handle's is that of a closed one

  struct ImplDelete {
    void operator()(Impl* impl) const;
  };
  std::unique_ptr<Impl, ImplDelete> impl_;
};

// Whether runs of plain lines are scanned with the processor's vector
// instructions where it has them (the default); both ways read the same, and
// tests try each.
void allowVectorScans(bool allowed);

// The pending I/O code, 0 when none. One for the whole program (the system
// has one thread).
int ioResult();
void clearIoResult();
// Raises the I/O failure for a pending code and clears it; else nothing.
void ioCheck();
// The message of an I/O code: "File not found", ..., else "I/O error %d".
std::string ioMessage(int code);

// A text file's text: its bytes before the first Ctrl-Z, which ends the file
// wherever it stands (all of them when there is none).
std::string_view textBeforeCtrlZ(std::string_view bytes);

// Writes a whole text file of `count` lines through `file`: binds it to
// `systemName` and opens it for writing; each line is `writeLine(i)` (i from
// 0) followed by a line end; the I/O check follows the open, every line and
// the close. A failure leaves the handle open for its owner to close.
void writeTextLines(TextFile& file, std::string_view systemName, std::size_t count,
                    const std::function<void(std::size_t)>& writeLine);

}  // namespace kora::textio
