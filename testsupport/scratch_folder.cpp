/*
 * Creates a uniquely named temporary folder, reads and writes whole files in it, and removes it on
 * destruction. While it serves as the fixed folder, KORA_DIR names it, and the destructor clears
 * that variable before deleting.
 */
#include "testsupport/scratch_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kora::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (fixedFolder_)
    ::unsetenv("KORA_DIR");
  std::error_code ignored;
  if (fs::remove_all(root_, ignored) != static_cast<std::uintmax_t>(-1))
    return;
  // A folder the test made read-only or unreadable: give the rights back.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Rights are added to a directory before the increment descends into it. Symlinks are skipped so
  // that no rights change outside the folder.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string ScratchFolder::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path(name);
}

std::string ScratchFolder::read(std::string_view name) const {
  return readWholeFile(root_ / name);
}

void ScratchFolder::makeFixedFolder() {
  ::setenv("KORA_DIR", root_.c_str(), 1);
  fixedFolder_ = true;
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened makes both iterators equal, which gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kora::testing
