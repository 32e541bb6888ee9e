/*
 * Maps the system's "C:\KORA\" names to host paths. hostPath tests the prefix, then joins the rest
 * to fixedFolder, which gives the pinned folder if there is one and otherwise works it out through
 * toolsFixedFolder. Off Windows the pin is shared state: until pinFixedFolder has run, a change of
 * environment or current folder can change the answer.
 */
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
  // kPrefix is in lower case, so only the name is folded. The closing backslash counts: "C:\KORA"
  // alone does not match.
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i])
      return false;
  }
  return true;
}

std::optional<std::string> pinned;

#ifndef _WIN32
// Without its trailing slashes (the root stays "/"), made absolute against the
// current folder; one that cannot be told stays relative.
std::string absolute(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty() || folder.front() == '/')
    return folder;
  // getcwd allocates the buffer here, so it is freed once copied.
  char* current = ::getcwd(nullptr, 0);
  if (current == nullptr)
    return folder;
  std::string made = current;
  std::free(current);
  if (made.back() != '/')
    made += '/';
  return made + folder;
}

std::optional<std::string> setVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}
#endif
}  // namespace

std::optional<std::string> toolsFixedFolder(std::optional<std::string_view> dir) {
#ifdef _WIN32
  return dir ? std::string(*dir) : std::string("C:\\KORA");
#else
  if (dir)
    return dir->empty() ? std::nullopt : std::optional(absolute(std::string(*dir)));
  if (auto folder = setVariable("KORA_DIR"))
    return absolute(std::move(*folder));
  if (auto home = setVariable("HOME")) {
    std::string folder = absolute(std::move(*home));
    // With HOME as "/" this gives "/KORA", not "//KORA".
    return folder + (folder.back() == '/' ? "KORA" : "/KORA");
  }
  return std::nullopt;
#endif
}

std::string fixedFolder() {
#ifdef _WIN32
  return "C:\\KORA";
#else
  if (pinned)
    return *pinned;
  return toolsFixedFolder().value_or("/KORA");
#endif
}

void pinFixedFolder() {
  // Cleared first, or fixedFolder would hand back the earlier pin instead of working the folder
  // out afresh.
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
  // Only separators change, letters keep their case: with /data/KORA as the folder,
  // "c:\kora\Sub\F.txt" becomes "/data/KORA/Sub/F.txt".
  for (char c : systemName.substr(kPrefix.size()))
    path += (c == '\\') ? '/' : c;
  return path;
#endif
}

}  // namespace kora::platform
