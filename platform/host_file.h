#pragma once
// A file of the host, opened by its host path, with the system's file error
// codes. Readers take a shared advisory lock and writers an exclusive one,
// both without waiting, so a file that another program holds for writing
// cannot be opened (code 32) and one that is being read cannot be written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kora::platform {

// The system's file error codes.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskFull = 101;
// Our own code for a pipe, a device or a socket where the system expects a
// regular file; it is told with the file's name (notRegularFileMessage), never
// as a number.
inline constexpr int kNotRegularFile = 900;

// "PATH is not a regular file".
std::string notRegularFileMessage(const std::string& hostPath);

// What an open accepts: any file, a device such as /dev/full included, or a
// regular file only, as every file of the fixed folder must be. A folder is
// refused either way (code 5).
enum class FileKinds { Any, RegularOnly };

// Which file an open met: device, inode, size and modification time (in
// nanoseconds), as fstat gave them at the open. A file replaced by a rename, or
// changed since, differs in one of them.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Maps an errno value to a file error code: ENOENT 2 (3 when the file's folder
// is missing, decided by the caller through `folderMissing`), ENOTDIR 3 (a
// file stands where a folder of the path should be), EMFILE/ENFILE 4,
// EACCES/EPERM/EROFS/EISDIR 5, EWOULDBLOCK 32, ENOSPC/EDQUOT 101; any other
// errno e gives 1000 + e, shown as "I/O error %d".
int fileErrorCode(int err, bool folderMissing = false);

class HostFile {
 public:
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile();

  // Each closes an open file first, then returns 0 or a file error code; on
  // failure the file stays closed. A folder where the file should be is 5.
  // Opening never waits: a pipe without a writer or reader, or a device, is
  // refused (code 900) before it could block when only regular files are
  // accepted.
  int openRead(const std::string& hostPath, FileKinds kinds = FileKinds::Any);
  // Creates the file or empties it. The exclusive lock is taken before the
  // file is emptied, so a refused open leaves its content as it was. An
  // existing file is written over from its first byte and cut after the last
  // byte written when it closes, so that once closed it holds exactly what
  // was written: emptying it first would make the file system write the new
  // bytes through to the disk on the close (the guard against a crash leaving
  // an empty file), which costs milliseconds for a few bytes.
  int openWrite(const std::string& hostPath, FileKinds kinds = FileKinds::Any);
  // Opens for writing a new content of the file at `hostPath` that replaces it
  // only at a successful close: the bytes go to a temporary file beside it,
  // created under a fresh name that cannot exist yet and never through a link,
  // then given the file's permission bits and renamed over it. A link to a
  // regular file is followed, so the file it leads to is replaced and the link
  // kept. The file must be missing or a regular file, and an existing one must
  // be writable now (read-only 5, held by another program 32); it stays held
  // against other writers until it is replaced. identity() is the replaced
  // file's, empty when it is missing.
  int openReplace(const std::string& hostPath);
  // Goes back to the first byte of the file, so a second pass reads the same
  // file even when another has been renamed over its name since; 0 or a code.
  int rewind();
  // The file this open met (see FileIdentity); empty while closed.
  std::optional<FileIdentity> identity() const { return identity_; }
  // Reads up to `size` bytes; returns the count (0 at the end) or -code.
  long read(char* buffer, std::size_t size);
  // Reads until `size` bytes have come or the file ends; the count or -code.
  long long readFully(char* buffer, std::size_t size);
  // Writes all `size` bytes; returns 0 or a code (a short write is code 101).
  int write(const char* buffer, std::size_t size);
  // Closes (cutting a file opened by openWrite after its last written byte,
  // then releasing the lock); returns 0 or a code. Closing a closed file does
  // nothing and returns 0. A replacement replaces its file here, unless a
  // write failed: it is then dropped, the file kept as it was.
  int close();
  // Closes without replacing anything: a replacement's temporary file is
  // removed. The destructor does this.
  void discard();
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::optional<FileIdentity> identity_;
  // openWrite on a file that had content: the bytes written since, and the
  // length the file had, which close cuts back to the bytes written.
  bool cutOnClose_ = false;
  long long written_ = 0;
  long long oldSize_ = 0;
  // openReplace: the file replaced, the temporary file written, the open
  // holding the replaced file, whether a write failed, and the permission
  // bits to give the new file (none when the file is new).
  std::string replaced_;
  std::string temporary_;
  int heldFd_ = -1;
  bool writeFailed_ = false;
  int mode_ = -1;
};

// A test hook standing for a disk that fills up: from now on at most `bytes`
// more bytes reach files through HostFile, and a write beyond that fails as on
// a full disk (code 101). A negative count lifts the limit.
void simulateDiskSpace(long long bytes);

}  // namespace kora::platform
