#pragma once
// A file of the host, opened by its host path, with the system's file error
// codes. Readers take a shared advisory lock and writers an exclusive one,
// both without waiting, so a file that another program holds for writing
// cannot be opened (code 32) and one that is being read cannot be written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A new content for the file at a path, written beside it and renamed into
// place only once complete, so that the file is either as it was or wholly
// new. The steps are apart (begin, write, complete, put in place) so that
// several new files can be completed before any of them replaces its file.

// What the new content may do to a file of that name.
enum class BesideMode {
  // The window's: creates the file or replaces it. An existing file must be
  // writable now (read-only: refused), and it is held against other writers
  // (the exclusive lock) until it is replaced.
  Replace,
  // The tools' without --force: creates the file and never replaces one, not
  // even one that appears while the new content is written.
  Create,
  // The tools' with --force: creates the file or replaces it, also when it is
  // read-only.
  CreateOrReplace,
};

// Whether the new bytes are made to reach the disk before the rename: only
// worth its cost (milliseconds) when the rename replaces the user's data. A
// new file is never synced.
enum class Sync { Never, WhenReplacing };

// Why a step failed; the errno behind it comes beside.
enum class BesideFailure {
  None,
  Exists,              // Create: a file (or a link, even a dangling one) has the name
  NotRegularFile,      // a folder (errno EISDIR), a device, a pipe or a socket has it
  CannotFollow,        // a link that leads nowhere (the link is never replaced)
  CannotOpenExisting,  // Replace: the existing file cannot be written now, or is held
  CannotCreateBeside,  // the temporary file cannot be made in the folder
  CannotWrite,         // a write, the sync or the close of the new content failed
  CannotSetMode,       // the replaced file's permission bits cannot be given to it
  CannotReplace,       // the rename over the file failed
  CannotCreate,        // Create: the new name could not be made
  CannotKeepAside,     // the link to the file to be replaced could not be made
  CannotTakeBack,      // the file in place could not be taken back
};

struct BesideResult {
  BesideFailure failure = BesideFailure::None;
  int err = 0;  // the errno, 0 where there is none
  bool ok() const { return failure == BesideFailure::None; }
};

class FileBeside {
 public:
  FileBeside() = default;
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  ~FileBeside() {
    abandon();
    dropKeptAside();
  }

  // Decides which file the new content replaces and creates its temporary file
  // beside that one: under a fresh name that cannot exist yet, never through a
  // link, with the bits a new file gets (0666 less the umask). A link to a
  // regular file is followed, so that the file it leads to is replaced and the
  // link kept. An existing file must be a regular file.
  BesideResult begin(const std::string& path, BesideMode mode, Sync sync);
  // Writes all of `bytes` to the temporary file.
  BesideResult write(const char* bytes, std::size_t size);
  // Completes the temporary file: the replaced file's permission bits, the
  // sync when asked for and a file is replaced, the close.
  BesideResult complete();
  // Renames the completed file into place. Create refuses a name taken by now
  // (the rename never replaces; link() where the file system has no such
  // rename).
  BesideResult putInPlace();
  // Removes the temporary file and lets the held file go; nothing is replaced.
  // Does nothing once the file is in place.
  void abandon();

  // For a put in place that may have to be taken back: before putInPlace, a
  // hard link to the file that will be replaced is made beside it under a
  // fresh name (nothing when the file is new).
  BesideResult keepReplacedAside();
  // Once in place: the replaced file back under its name from the link kept
  // aside, or the new file removed when none was replaced. On failure the
  // link kept aside stays on the disk, holding the old content, under the
  // name keptAside() gave before.
  BesideResult takeBack();
  // The link kept aside, once it is no longer needed, is removed (the
  // destructor does this).
  void dropKeptAside();
  const std::string& keptAside() const { return aside_; }

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The file replaced, as the open met it; empty when the file is new.
  const std::optional<FileIdentity>& replacedIdentity() const { return replacedIdentity_; }
  // The path that is created or replaced (a link followed).
  const std::string& target() const { return target_; }

 private:
  BesideResult chooseTarget(const std::string& path);
  BesideResult holdExisting();
  BesideResult createTemporary();

  BesideMode mode_ = BesideMode::Replace;
  Sync sync_ = Sync::Never;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int heldFd_ = -1;
  // The replaced file's permission bits; -1 when the file is new.
  int bits_ = -1;
  std::optional<FileIdentity> replacedIdentity_;
  // keepReplacedAside's link, and whether the new content is in place.
  std::string aside_;
  bool placed_ = false;
};

// The whole of `bytes` as the new content of `path` (see FileBeside); a failure
// leaves no temporary file behind.
BesideResult writeFileBeside(const std::string& path, std::string_view bytes, BesideMode mode,
                             Sync sync);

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
  // only at a successful close (FileBeside in its Replace mode): the bytes go
  // to a temporary file beside it, then given the file's permission bits and
  // renamed over it, synced first when `sync` asks for it. A link to a regular
  // file is followed, so the file it leads to is replaced and the link kept.
  // The file must be missing or a regular file (a link leading nowhere 900),
  // and an existing one must be writable now (read-only 5, held by another
  // program 32); it stays held against other writers until it is replaced.
  // identity() is the replaced file's, empty when it is missing.
  int openReplace(const std::string& hostPath, Sync sync);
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
  // openReplace: the new content, and whether a write to it failed.
  int closeReplacement();
  FileBeside beside_;
  bool writeFailed_ = false;
};

// A test hook standing for a disk that fills up: from now on at most `bytes`
// more bytes reach files through HostFile, and a write beyond that fails as on
// a full disk (code 101). A negative count lifts the limit.
void simulateDiskSpace(long long bytes);

}  // namespace kora::platform
