#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

namespace {

BesideResult failed(BesideFailure failure, int err) {
  return {failure, err};
}

// A fresh name beside `target`, one that no file is likely to have.
std::string temporaryName(const std::string& target, const char* tag = ".tmp-") {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = target + tag;
  for (int i = 0; i < 8; ++i)
    name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

// Follows a link to the file it leads to; the link itself is never replaced.
BesideResult FileBeside::chooseTarget(const std::string& path) {
  target_ = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? BesideResult{} : failed(BesideFailure::CannotCreateBeside, errno);
  if (mode_ == BesideMode::Create)
    return failed(BesideFailure::Exists, EEXIST);
  if (S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
      return failed(BesideFailure::CannotFollow, errno);
    target_ = resolved;
    std::free(resolved);
    if (::stat(target_.c_str(), &st) != 0)
      return failed(BesideFailure::CannotFollow, errno);
  }
  if (!S_ISREG(st.st_mode))
    return failed(BesideFailure::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0);
  bits_ = static_cast<int>(st.st_mode & 07777);
  replacedIdentity_ = identityOf(st);
  return mode_ == BesideMode::Replace ? holdExisting() : BesideResult{};
}

// Opens the existing file for writing, without waiting (a pipe put there
// since has no reader), and takes its exclusive lock: it must be writable
// now and held by no other program.
BesideResult FileBeside::holdExisting() {
  const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return errno == ENXIO ? failed(BesideFailure::NotRegularFile, errno)
                          : failed(BesideFailure::CannotOpenExisting, errno);
  }
  struct stat st;
  BesideResult result;
  if (::fstat(fd, &st) != 0)
    result = failed(BesideFailure::CannotOpenExisting, errno);
  else if (!S_ISREG(st.st_mode))
    result = failed(BesideFailure::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0);
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    result = failed(BesideFailure::CannotOpenExisting, errno);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  heldFd_ = fd;
  bits_ = static_cast<int>(st.st_mode & 07777);
  replacedIdentity_ = identityOf(st);
  return {};
}

// Created only when nothing, not even a dangling link, stands under its name.
BesideResult FileBeside::createTemporary() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporaryName(target_);
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      return {};
    if (errno != EEXIST)
      break;
  }
  const int err = errno;
  temporary_.clear();
  return failed(BesideFailure::CannotCreateBeside, err);
}

BesideResult FileBeside::begin(const std::string& path, BesideMode mode, Sync sync) {
  abandon();
  dropKeptAside();
  placed_ = false;
  mode_ = mode;
  sync_ = sync;
  BesideResult result = chooseTarget(path);
  if (result.ok())
    result = createTemporary();
  if (!result.ok())
    abandon();
  return result;
}

BesideResult FileBeside::write(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return failed(BesideFailure::CannotWrite, n < 0 ? errno : ENOSPC);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

BesideResult FileBeside::complete() {
  const int fd = fd_;
  fd_ = -1;
  BesideResult result;
  if (bits_ >= 0 && ::fchmod(fd, static_cast<mode_t>(bits_)) != 0)
    result = failed(BesideFailure::CannotSetMode, errno);
  else if (bits_ >= 0 && sync_ == Sync::WhenReplacing && ::fsync(fd) != 0)
    result = failed(BesideFailure::CannotWrite, errno);
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && result.ok())
    result = failed(BesideFailure::CannotWrite, errno);
  return result;
}

BesideResult FileBeside::putInPlace() {
  const char* from = temporary_.c_str();
  const char* to = target_.c_str();
  BesideResult result;
  if (mode_ != BesideMode::Create) {
    if (::rename(from, to) != 0)
      result = failed(BesideFailure::CannotReplace, errno);
  } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    // A file system without a rename that refuses a taken name: a new name
    // made by link() is refused just as well.
    const bool noSuchRename = errno == EINVAL || errno == ENOSYS;
    if (!noSuchRename || ::link(from, to) != 0)
      result = failed(errno == EEXIST ? BesideFailure::Exists : BesideFailure::CannotCreate, errno);
    else
      ::unlink(from);
  }
  if (result.ok()) {
    temporary_.clear();
    placed_ = true;
  }
  abandon();
  return result;
}

// The link has a name as long as the temporary file's, which was made.
BesideResult FileBeside::keepReplacedAside() {
  struct stat st;
  if (mode_ == BesideMode::Create || !aside_.empty() || ::lstat(target_.c_str(), &st) != 0)
    return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryName(target_, ".old-");
    if (::link(target_.c_str(), name.c_str()) == 0) {
      aside_ = name;
      return {};
    }
    if (errno != EEXIST)
      break;
  }
  return failed(BesideFailure::CannotKeepAside, errno);
}

BesideResult FileBeside::takeBack() {
  if (!placed_)
    return {};
  const bool back = aside_.empty() ? ::unlink(target_.c_str()) == 0
                                   : ::rename(aside_.c_str(), target_.c_str()) == 0;
  const int err = errno;
  aside_.clear();  // taken back, or left on the disk with the old content
  if (!back)
    return failed(BesideFailure::CannotTakeBack, err);
  placed_ = false;
  return {};
}

void FileBeside::dropKeptAside() {
  if (!aside_.empty())
    ::unlink(aside_.c_str());
  aside_.clear();
}

void FileBeside::abandon() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
  temporary_.clear();
  if (heldFd_ >= 0)
    ::close(heldFd_);
  heldFd_ = -1;
  bits_ = -1;
  replacedIdentity_.reset();
}

BesideResult writeFileBeside(const std::string& path, std::string_view bytes, BesideMode mode,
                             Sync sync) {
  FileBeside file;
  BesideResult result = file.begin(path, mode, sync);
  if (result.ok())
    result = file.write(bytes.data(), bytes.size());
  if (result.ok())
    result = file.complete();
  if (result.ok())
    result = file.putInPlace();
  return result;
}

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

int HostFile::openReplace(const std::string& hostPath, Sync sync) {
  close();
  const BesideResult result = beside_.begin(hostPath, BesideMode::Replace, sync);
  switch (result.failure) {
    case BesideFailure::None:
      break;
    // A link that leads nowhere would make the crop create a file wherever it
    // points.
    case BesideFailure::CannotFollow:
      return kNotRegularFile;
    case BesideFailure::NotRegularFile:
      return result.err == EISDIR ? kAccessDenied : kNotRegularFile;
    case BesideFailure::CannotCreateBeside:
      return fileErrorCode(result.err, result.err == ENOENT && folderOfMissing(hostPath));
    default:
      return fileErrorCode(result.err);
  }
  fd_ = beside_.descriptor();
  writeFailed_ = false;
  identity_ = beside_.replacedIdentity();
  return 0;
}

void HostFile::discard() {
  if (!beside_.isOpen()) {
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
  identity_.reset();
  if (beside_.isOpen())
    return closeReplacement();
  const int fd = fd_;
  fd_ = -1;
  int code = 0;
  if (cutOnClose_ && written_ < oldSize_ && ::ftruncate(fd, written_) != 0)
    code = fileErrorCode(errno);
  cutOnClose_ = false;
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && code == 0)
    code = fileErrorCode(errno);
  writeFailed_ = false;
  return code;
}

// A write that failed has been told already; the file is then kept as it was.
int HostFile::closeReplacement() {
  fd_ = -1;
  const bool failed = writeFailed_;
  writeFailed_ = false;
  BesideResult result;
  if (!failed) {
    result = beside_.complete();
    if (result.ok())
      result = beside_.putInPlace();
  }
  beside_.abandon();
  return result.ok() ? 0 : fileErrorCode(result.err);
}

}  // namespace kora::platform
