#include "platform/fixed_folder.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kora::platform {

namespace {
constexpr std::string_view kPrefix = "c:\\kora\\";

bool hasFixedPrefix(std::string_view name) {
  if (name.size() < kPrefix.size())
    return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i])
      return false;
  }
  return true;
}

std::optional<std::string> pinned;

#ifndef _WIN32
std::string absolute(std::string folder) {
  if (folder.empty() || folder.front() == '/')
    return folder;
  char* current = ::getcwd(nullptr, 0);
  if (current == nullptr)
    return folder;
  std::string made = current;
  std::free(current);
  if (made.back() != '/')
    made += '/';
  return made + folder;
}
#endif
}  // namespace

std::string fixedFolder() {
#ifdef _WIN32
  return "C:\\KORA";
#else
  if (pinned)
    return *pinned;
  if (const char* dir = std::getenv("KORA_DIR"); dir != nullptr && *dir != '\0') {
    std::string folder(dir);
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    return absolute(std::move(folder));
  }
  const char* home = std::getenv("HOME");
  return absolute(std::string(home != nullptr ? home : "") + "/KORA");
#endif
}

void pinFixedFolder() {
  pinned.reset();
  pinned = fixedFolder();
}

bool inFixedFolder(std::string_view systemName) {
  return hasFixedPrefix(systemName);
}

std::string hostPath(std::string_view systemName) {
#ifdef _WIN32
  return std::string(systemName);
#else
  if (!hasFixedPrefix(systemName))
    return std::string(systemName);
  std::string path = fixedFolder();
  path += '/';
  for (char c : systemName.substr(kPrefix.size()))
    path += (c == '\\') ? '/' : c;
  return path;
#endif
}

}  // namespace kora::platform
