#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace kora::platform {

namespace {

// Whether the folder that would hold `path` is missing (or is no folder), which
// turns a missing file into a missing folder.
bool folderOfMissing(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

int openErrorCode(int err, const std::string& path, FileKinds kinds) {
  // A pipe opened for writing without waiting, while no program reads it, and
  // a socket cannot be opened at all.
  if (err == ENXIO && kinds == FileKinds::RegularOnly)
    return kNotRegularFile;
  return fileErrorCode(err, err == ENOENT && folderOfMissing(path));
}

// Linux opens a folder for reading; the system expects a file there.
int kindCode(const struct stat& st, FileKinds kinds) {
  if (S_ISDIR(st.st_mode))
    return kAccessDenied;
  if (kinds == FileKinds::RegularOnly && !S_ISREG(st.st_mode))
    return kNotRegularFile;
  return 0;
}

// Refuses what the path names now, before it is opened: opening a device can
// have effects of its own. A missing file is left to the open to tell.
int checkBeforeOpen(const std::string& path, FileKinds kinds) {
  struct stat st;
  if (kinds != FileKinds::RegularOnly || ::stat(path.c_str(), &st) != 0)
    return 0;
  return kindCode(st, kinds);
}

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Opens without waiting, then checks what was opened (the name may have been
// replaced since the check before) and lets later reads and writes wait as
// usual. Returns the descriptor, or -code.
int openChecked(const std::string& path, int flags, FileKinds kinds, struct stat& st) {
  if (const int code = checkBeforeOpen(path, kinds); code != 0)
    return -code;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0)
    return -openErrorCode(errno, path, kinds);
  int code = ::fstat(fd, &st) != 0 ? fileErrorCode(errno) : kindCode(st, kinds);
  if (code == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    code = fileErrorCode(errno);
  if (code != 0) {
    ::close(fd);
    return -code;
  }
  return fd;
}

// The bytes that may still be written while a full disk is simulated; -1
// while none is.
long long diskSpaceLeft = -1;

// Takes the lock on a freshly opened descriptor without waiting; on refusal
// closes the descriptor again.
int lockOrClose(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) == 0)
    return 0;
  const int code = fileErrorCode(errno);
  ::close(fd);
  return code;
}

}  // namespace

int fileErrorCode(int err, bool folderMissing) {
  switch (err) {
    case ENOENT:
      return folderMissing ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case EWOULDBLOCK:
      return kSharingViolation;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    default:
      return 1000 + err;
  }
}

HostFile::~HostFile() {
  discard();
}

std::string notRegularFileMessage(const std::string& hostPath) {
  return hostPath + " is not a regular file";
}

void simulateDiskSpace(long long bytes) {
  diskSpaceLeft = bytes < 0 ? -1 : bytes;
}

int HostFile::openRead(const std::string& hostPath, FileKinds kinds) {
  close();
  struct stat st;
  const int fd = openChecked(hostPath, O_RDONLY, kinds, st);
  if (fd < 0)
    return -fd;
  if (const int code = lockOrClose(fd, LOCK_SH); code != 0)
    return code;
  fd_ = fd;
  identity_ = identityOf(st);
  return 0;
}

int HostFile::openWrite(const std::string& hostPath, FileKinds kinds) {
  close();
  // No O_TRUNC: the file is emptied only once the exclusive lock is ours, so a
  // file held by another program keeps its content.
  struct stat st;
  const int fd = openChecked(hostPath, O_WRONLY | O_CREAT, kinds, st);
  if (fd < 0)
    return -fd;
  if (const int code = lockOrClose(fd, LOCK_EX); code != 0)
    return code;
  fd_ = fd;
  identity_ = identityOf(st);
  // Devices such as /dev/null cannot be cut and need not be.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    cutOnClose_ = true;
    written_ = 0;
    oldSize_ = st.st_size;
  }
  return 0;
}

int HostFile::openReplace(const std::string& hostPath) {
  close();
  std::string target = hostPath;
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Only a link that leads to a file is followed; a dangling one would make
    // the crop create a file wherever it points.
    char* resolved = ::realpath(hostPath.c_str(), nullptr);
    if (resolved == nullptr)
      return kNotRegularFile;
    target = resolved;
    std::free(resolved);
  }
  int held = -1;
  if (::stat(target.c_str(), &st) == 0) {
    held = openChecked(target, O_WRONLY, FileKinds::RegularOnly, st);
    if (held < 0)
      return -held;
    if (const int code = lockOrClose(held, LOCK_EX); code != 0)
      return code;
  } else if (errno != ENOENT) {
    return openErrorCode(errno, target, FileKinds::RegularOnly);
  }

  // A fresh name beside the file: created only when nothing, not even a
  // dangling link, stands under it.
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = target + ".tmp-";
    for (int i = 0; i < 8; ++i)
      temporary += kLetters[random() % (sizeof kLetters - 1)];
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0) {
    const int code = openErrorCode(errno, temporary, FileKinds::RegularOnly);
    if (held >= 0)
      ::close(held);
    return code;
  }
  fd_ = fd;
  heldFd_ = held;
  replaced_ = target;
  temporary_ = temporary;
  writeFailed_ = false;
  mode_ = held >= 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  if (held >= 0)
    identity_ = identityOf(st);
  return 0;
}

void HostFile::discard() {
  if (temporary_.empty()) {
    close();
    return;
  }
  writeFailed_ = true;
  close();
}

int HostFile::rewind() {
  if (fd_ < 0)
    return fileErrorCode(EBADF);
  return ::lseek(fd_, 0, SEEK_SET) == 0 ? 0 : fileErrorCode(errno);
}

long HostFile::read(char* buffer, std::size_t size) {
  if (fd_ < 0)
    return -fileErrorCode(EBADF);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0)
      return static_cast<long>(n);
    if (errno != EINTR)
      return -fileErrorCode(errno);
  }
}

long long HostFile::readFully(char* buffer, std::size_t size) {
  std::size_t count = 0;
  while (count < size) {
    const long n = read(buffer + count, size - count);
    if (n < 0)
      return n;
    if (n == 0)
      break;
    count += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(count);
}

int HostFile::write(const char* buffer, std::size_t size) {
  if (fd_ < 0)
    return fileErrorCode(EBADF);
  int shortfall = 0;
  if (diskSpaceLeft >= 0 && static_cast<long long>(size) > diskSpaceLeft) {
    size = static_cast<std::size_t>(diskSpaceLeft);
    shortfall = kDiskFull;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd_, buffer, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      writeFailed_ = true;
      return fileErrorCode(errno);
    }
    if (n == 0) {
      writeFailed_ = true;
      return kDiskFull;
    }
    buffer += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
    if (diskSpaceLeft >= 0)
      diskSpaceLeft -= n;
  }
  writeFailed_ = writeFailed_ || shortfall != 0;
  return shortfall;
}

int HostFile::close() {
  if (fd_ < 0)
    return 0;
  const int fd = fd_;
  fd_ = -1;
  identity_.reset();
  int code = 0;
  if (cutOnClose_ && written_ < oldSize_ && ::ftruncate(fd, written_) != 0)
    code = fileErrorCode(errno);
  cutOnClose_ = false;
  if (code == 0 && mode_ >= 0 && !writeFailed_ && ::fchmod(fd, static_cast<mode_t>(mode_)) != 0)
    code = fileErrorCode(errno);
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && code == 0)
    code = fileErrorCode(errno);
  if (!temporary_.empty()) {
    if (code == 0 && !writeFailed_ && ::rename(temporary_.c_str(), replaced_.c_str()) != 0)
      code = fileErrorCode(errno);
    if (code != 0 || writeFailed_)
      ::unlink(temporary_.c_str());
    if (heldFd_ >= 0)
      ::close(heldFd_);
    heldFd_ = -1;
    temporary_.clear();
    replaced_.clear();
    mode_ = -1;
  }
  writeFailed_ = false;
  return code;
}

}  // namespace kora::platform
