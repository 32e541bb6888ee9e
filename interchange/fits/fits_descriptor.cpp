#include "interchange/fits/fits_descriptor.h"

#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

int createOnDescriptor(char* name, int* handle) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 30)
    return FILE_NOT_CREATED;
  *handle = static_cast<int>(fd);
  return 0;
}

int truncateTo(int fd, LONGLONG size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : WRITE_ERROR;
}
int closeNothing(int) {
  return 0;
}
int sizeOf(int fd, LONGLONG* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return READ_ERROR;
  *size = static_cast<LONGLONG>(st.st_size);
  return 0;
}
int flushNothing(int) {
  return 0;
}
int seekTo(int fd, LONGLONG offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 ? 0 : SEEK_ERROR;
}

int readAll(int fd, void* buffer, long size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return READ_ERROR;
    bytes += n;
    size -= n;
  }
  return 0;
}

int writeAll(int fd, void* buffer, long size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return WRITE_ERROR;
    bytes += n;
    size -= n;
  }
  return 0;
}

constexpr const char* kPrefix = "korafd://";

}  // namespace

std::string fitsNameForDescriptor(int descriptor) {
  static std::once_flag once;
  std::call_once(once, [] {
    char prefix[16] = "korafd://";
    fits_register_driver(prefix, noInit, noInit, noOptions, getOptions, getVersion, checkFile,
                         noOpen, createOnDescriptor, truncateTo, closeNothing, noRemove, sizeOf,
                         flushNothing, seekTo, readAll, writeAll);
  });
  return kPrefix + std::to_string(descriptor);
}

}  // namespace kora::interchange
