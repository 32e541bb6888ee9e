#include "platform/fixed_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace kora::platform
