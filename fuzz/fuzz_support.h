#pragma once
// Shared by the fuzz targets.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kora::fuzz {

// A rule that every input must keep; a broken one is a finding.
inline void require(bool holds) {
  if (!holds)
    __builtin_trap();
}

// A scratch file of this process, in memory where the host offers it: a disk
// file system may flush a file that is emptied and rewritten at every close,
// which would slow each run to a crawl. Each run creates it and removes it.
inline std::string scratchPath(const std::string& name) {
  return (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + ("/kora-" + name + "-") +
         std::to_string(::getpid());
}

// Qt without a display, and without the warning its bitmap reader prints for
// every short file, which would bury the fuzzer's own lines.
inline void headlessQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_LOGGING_RULES", "default.warning=false", 0);
}

// Makes this process's fixed folder, in memory where the host offers it (every
// run writes files there), points KORA_DIR at it and removes it at exit.
inline std::filesystem::path makeFixedFolder(const std::string& name) {
  namespace fs = std::filesystem;
  static fs::path folder;
  const fs::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path();
  folder = base / ("kora-fuzz-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ::setenv("KORA_DIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return folder;
}

}  // namespace kora::fuzz
