#include "interchange/output/run_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "interchange/errors/errors.h"

namespace kora::interchange {

namespace {

// What a name stands for: an existing file by its device and inode (through
// links), a missing one by its folder resolved and its name.
struct Identity {
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::string name;
  bool operator==(const Identity&) const = default;
};

std::string resolvedFolder(const std::string& folder) {
  if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
    std::string name = resolved;
    std::free(resolved);
    return name;
  }
  std::error_code ignored;
  return std::filesystem::absolute(folder, ignored).lexically_normal().string();
}

Identity identify(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return {false, 0, 0, resolvedFolder(folder) + "/" + name};
}

}  // namespace

void RunFiles::reads(const std::string& role, const std::string& path) {
  files_.push_back({role, path, false});
}

void RunFiles::writes(const std::string& role, const std::string& path) {
  files_.push_back({role, path, true});
}

void RunFiles::refuseOneFileTwice() const {
  std::vector<Identity> identities;
  for (const File& file : files_)
    identities.push_back(identify(file.path));
  for (std::size_t i = 0; i < files_.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if ((files_[i].output || files_[j].output) && identities[i] == identities[j]) {
        throw UsageError(files_[j].role + " " + files_[j].path + " and " + files_[i].role + " " +
                         files_[i].path + " are one file");
      }
    }
  }
}

}  // namespace kora::interchange
