#include "interchange/output/run_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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
  auto operator<=>(const Identity&) const = default;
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

// Each file against those named before it, through a map, so that the
// thousands of files of a run of many inputs cost no more than a look-up
// each. Two names read are never a conflict; the one named first for an
// identity, and the first output among its names, are all a later name needs
// to be checked against.
void RunFiles::refuseOneFileTwice() const {
  struct Seen {
    std::size_t first;
    std::optional<std::size_t> firstOutput;
  };
  std::map<Identity, Seen> seen;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const auto [at, isNew] = seen.try_emplace(identify(files_[i].path), Seen{i, std::nullopt});
    Seen& earlier = at->second;
    const std::optional<std::size_t> clash = isNew              ? std::nullopt
                                             : files_[i].output ? earlier.first
                                                                : earlier.firstOutput;
    if (clash) {
      const File& other = files_[*clash];
      throw UsageError(other.role + " " + other.path + " and " + files_[i].role + " " +
                       files_[i].path + " are one file");
    }
    if (files_[i].output && !earlier.firstOutput)
      earlier.firstOutput = i;
  }
}

}  // namespace kora::interchange
