/*
 * Checks how paths under a fixed Windows folder become paths on this machine. fixedFolder() picks
 * the folder from KORA_DIR or else HOME, hostPath() puts the rest of a path under it and leaves
 * other paths as they are, and toolsFixedFolder() lets a folder given by the caller come first.
 * The tests change the environment between calls, so the functions must read it anew each time.
 */
#include "platform/fixed_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kora::platform {
namespace {

TEST(FixedFolderTest, MapsTheFixedPrefixInAnyCaseToKoraDir) {
  ::setenv("KORA_DIR", "/tmp/kora-here/", 1);
  EXPECT_EQ(fixedFolder(), "/tmp/kora-here");
  EXPECT_EQ(hostPath("C:\\KORA\\F.txt"), "/tmp/kora-here/F.txt");
  EXPECT_EQ(hostPath("c:\\KORA\\TARNELL.hlp"), "/tmp/kora-here/TARNELL.hlp");
  EXPECT_EQ(hostPath("c:\\kora\\CCCC.TXT"), "/tmp/kora-here/CCCC.TXT");
  EXPECT_EQ(hostPath("/elsewhere/x"), "/elsewhere/x");
  ::unsetenv("KORA_DIR");
}

TEST(FixedFolderTest, FallsBackToKoraUnderHome) {
  ::unsetenv("KORA_DIR");
  ::setenv("HOME", "/home/astro", 1);
  EXPECT_EQ(hostPath("C:\\KORA\\CZ.txt"), "/home/astro/KORA/CZ.txt");
}

// The tools' folder and the window's come from one rule; they differ only
// where there is none: the tools refuse, the window falls back to "/KORA".
TEST(FixedFolderTest, TheToolsFolderAndTheWindowsAgree) {
  // With a null buffer getcwd allocates the string itself, so it is copied and then freed.
  char* current = ::getcwd(nullptr, 0);
  ASSERT_NE(current, nullptr);
  const std::string here = current;
  std::free(current);
  const std::optional<std::string> none;
  struct Case {
    const char* rule;
    // No value means that no folder was given and the environment decides; an empty one was given,
    // and gives no folder even though KORA_DIR is set.
    std::optional<std::string_view> dir;
    const char* koraDir;  // nullptr: unset
    const char* home;     // nullptr: unset
    std::optional<std::string> tools;
  } cases[] = {
      {"koraDirAbsolute", {}, "/data/K", "/home/a", "/data/K"},
      {"koraDirTrailingSlashesTrimmed", {}, "/data/K//", "/home/a", "/data/K"},
      {"koraDirRelativeMadeAbsolute", {}, "rel/K", "/home/a", here + "/rel/K"},
      {"koraDirStartingWithADash", {}, "-K", "/home/a", here + "/-K"},
      {"koraDirEmptyMeansHome", {}, "", "/home/a", "/home/a/KORA"},
      {"homeWithTrailingSlash", {}, nullptr, "/home/a/", "/home/a/KORA"},
      {"homeTheRoot", {}, nullptr, "/", "/KORA"},
      {"koraDirTheRootStays", {}, "/", "/home/a", "/"},
      {"noKoraDirNoHome", {}, nullptr, nullptr, none},
      {"emptyKoraDirEmptyHome", {}, "", "", none},
      {"dirBeforeKoraDir", "/d", "/data/K", "/home/a", "/d"},
      {"dirRelative", "d/", nullptr, nullptr, here + "/d"},
      {"dirEmptyIsNone", "", "/data/K", "/home/a", none},
  };
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  };
  const char* savedHome = std::getenv("HOME");
  // Copied, because setting HOME in the loop may invalidate the pointer from getenv.
  const std::optional<std::string> home = savedHome ? std::optional(savedHome) : std::nullopt;
  for (const auto& c : cases) {
    set("KORA_DIR", c.koraDir);
    set("HOME", c.home);
    EXPECT_EQ(toolsFixedFolder(c.dir), c.tools) << c.rule;
    // fixedFolder() takes no folder, so the two can be compared only where the environment
    // decides.
    if (!c.dir) {
      EXPECT_EQ(fixedFolder(), c.tools.value_or("/KORA")) << c.rule;
    }
  }
  ::unsetenv("KORA_DIR");
  set("HOME", home ? home->c_str() : nullptr);
}

}  // namespace
}  // namespace kora::platform
