#include "interchange/fits/fits_descriptor.h"

#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

// cfitsio's registration of an I/O driver, as its fitsio2.h declares it (that
// header is not meant for C++).
extern "C" int fits_register_driver(char* prefix, int (*init)(), int (*shutdown)(),
                                    int (*setoptions)(int), int (*getoptions)(int*),
                                    int (*getversion)(int*), int (*checkfile)(char*, char*, char*),
                                    int (*open)(char*, int, int*), int (*create)(char*, int*),
                                    int (*truncate)(int, LONGLONG), int (*close)(int),
                                    int (*remove)(char*), int (*size)(int, LONGLONG*),
                                    int (*flush)(int), int (*seek)(int, LONGLONG),
                                    int (*read)(int, void*, long), int (*write)(int, void*, long));

namespace kora::interchange {

namespace {

// The driver's handle is the descriptor itself.
int noInit() {
  return 0;
}
int noOptions(int) {
  return 0;
}
int getOptions(int* options) {
  *options = 0;
  return 0;
}
int getVersion(int* version) {
  *version = 1;
  return 0;
}
int checkFile(char*, char*, char*) {
  return 0;
}
int noOpen(char*, int, int*) {
  return FILE_NOT_OPENED;
}
int noRemove(char*) {
  return FILE_NOT_CREATED;
}

// Where cfitsio is in each file it writes through this driver: its seeks
// only move this position, and its reads and writes go to the position
// given, so that no call costs a system call of its own. The descriptor's own
// offset is left where cfitsio's last read or write ended when it closes.
std::mutex positionsMutex;
std::map<int, off_t>& positions() {
  static std::map<int, off_t> atOffset;
  return atOffset;
}

off_t positionOf(int fd) {
  const std::lock_guard lock(positionsMutex);
  return positions()[fd];
}

void setPosition(int fd, off_t offset) {
  const std::lock_guard lock(positionsMutex);
  positions()[fd] = offset;
}

// The system's error of the driver's last failed call on this thread, kept
// for the message cfitsio's own status leaves without it.
thread_local int lastError = 0;

int failed(int status) {
  lastError = errno;
  return status;
}

int createOnDescriptor(char* name, int* handle) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 30)
    return FILE_NOT_CREATED;
  *handle = static_cast<int>(fd);
  setPosition(*handle, 0);
  lastError = 0;
  return 0;
}

int truncateTo(int fd, LONGLONG size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : failed(WRITE_ERROR);
}
int closeDescriptor(int fd) {
  off_t at = 0;
  {
    const std::lock_guard lock(positionsMutex);
    const auto it = positions().find(fd);
    if (it != positions().end()) {
      at = it->second;
      positions().erase(it);
    }
  }
  return ::lseek(fd, at, SEEK_SET) >= 0 ? 0 : failed(SEEK_ERROR);
}
int sizeOf(int fd, LONGLONG* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return failed(READ_ERROR);
  *size = static_cast<LONGLONG>(st.st_size);
  return 0;
}
int flushNothing(int) {
  return 0;
}
int seekTo(int fd, LONGLONG offset) {
  if (offset < 0)
    return SEEK_ERROR;
  setPosition(fd, static_cast<off_t>(offset));
  return 0;
}

int readAll(int fd, void* buffer, long size) {
  auto* bytes = static_cast<char*>(buffer);
  off_t at = positionOf(fd);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, static_cast<std::size_t>(size), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return failed(READ_ERROR);
    if (n == 0)
      return READ_ERROR;
    bytes += n;
    size -= n;
    at += n;
  }
  setPosition(fd, at);
  return 0;
}

int writeAll(int fd, void* buffer, long size) {
  const auto* bytes = static_cast<const char*>(buffer);
  off_t at = positionOf(fd);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, static_cast<std::size_t>(size), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return failed(WRITE_ERROR);
    if (n == 0)
      return WRITE_ERROR;
    bytes += n;
    size -= n;
    at += n;
  }
  setPosition(fd, at);
  return 0;
}

constexpr const char* kPrefix = "korafd://";

}  // namespace

std::string fitsNameForDescriptor(int descriptor) {
  static std::once_flag once;
  std::call_once(once, [] {
    char prefix[16] = "korafd://";
    fits_register_driver(prefix, noInit, noInit, noOptions, getOptions, getVersion, checkFile,
                         noOpen, createOnDescriptor, truncateTo, closeDescriptor, noRemove, sizeOf,
                         flushNothing, seekTo, readAll, writeAll);
  });
  return kPrefix + std::to_string(descriptor);
}

int takeDescriptorError() {
  const int error = lastError;
  lastError = 0;
  return error;
}

}  // namespace kora::interchange
