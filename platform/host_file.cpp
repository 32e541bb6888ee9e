#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

int openErrorCode(int err, const std::string& path) {
  return fileErrorCode(err, err == ENOENT && folderOfMissing(path));
}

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
  close();
}

int HostFile::openRead(const std::string& hostPath) {
  close();
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return openErrorCode(errno, hostPath);
  // Linux opens a folder for reading; the system expects a file there.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  if (const int code = lockOrClose(fd, LOCK_SH); code != 0)
    return code;
  fd_ = fd;
  return 0;
}

int HostFile::openWrite(const std::string& hostPath) {
  close();
  // No O_TRUNC: the file is emptied only once the exclusive lock is ours, so a
  // file held by another program keeps its content.
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return openErrorCode(errno, hostPath);
  if (const int code = lockOrClose(fd, LOCK_EX); code != 0)
    return code;
  fd_ = fd;
  // Devices such as /dev/null cannot be cut and need not be.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    cutOnClose_ = true;
    written_ = 0;
    oldSize_ = st.st_size;
  }
  return 0;
}

int HostFile::openWriteExisting(const std::string& hostPath) {
  close();
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return openErrorCode(errno, hostPath);
  if (const int code = lockOrClose(fd, LOCK_EX); code != 0)
    return code;
  fd_ = fd;
  return 0;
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

int HostFile::write(const char* buffer, std::size_t size) {
  if (fd_ < 0)
    return fileErrorCode(EBADF);
  while (size > 0) {
    const ssize_t n = ::write(fd_, buffer, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fileErrorCode(errno);
    }
    if (n == 0)
      return kDiskFull;
    buffer += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
  }
  return 0;
}

int HostFile::close() {
  if (fd_ < 0)
    return 0;
  const int fd = fd_;
  fd_ = -1;
  int code = 0;
  if (cutOnClose_ && written_ < oldSize_ && ::ftruncate(fd, written_) != 0)
    code = fileErrorCode(errno);
  cutOnClose_ = false;
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && code == 0)
    code = fileErrorCode(errno);
  return code;
}

}  // namespace kora::platform
