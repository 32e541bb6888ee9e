#pragma once
// The one temporary-folder fixture of the tests: a fresh folder made for one
// test and removed with everything in it afterwards, even where the test took
// its rights away. It can stand as the fixed folder (KORA_DIR) while it lives.
#include <filesystem>
#include <string>
#include <string_view>

namespace kora::testing {

class ScratchFolder {
 public:
  // A new folder under the system's temporary folder, its name starting with
  // `prefix`. Throws std::runtime_error when none can be made.
  explicit ScratchFolder(std::string_view prefix = "kora-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string path(std::string_view name) const { return (root_ / name).string(); }
  // Writes the bytes exactly as given; returns the file's path.
  std::string write(std::string_view name, std::string_view bytes) const;
  // The whole file; empty when it cannot be read.
  std::string read(std::string_view name) const;

  // KORA_DIR names this folder until it is removed.
  void makeFixedFolder();

 private:
  std::filesystem::path root_;
  bool fixedFolder_ = false;
};

// The whole file at `path`; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace kora::testing
