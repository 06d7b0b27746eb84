// The local file commands that need no folder of their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/local_fs.hpp"

TEST(LocalFs, HomeFolderIsHomeOrTheCurrentFolder) {
  // The answer keeps a trailing slash, replaces a byte that is not UTF-8 with U+FFFD, and treats
  // an empty HOME like an unset one.
  struct Case {
    const char* home;  // nullptr: unset
    const char* answer;
  } cases[] = {
      {"/home/ann", "/home/ann"},
      {"/home/with space/", "/home/with space/"},
      {"/home/b\xffrt", "/home/b\xef\xbf\xbdrt"},
      {"", "."},
      {nullptr, "."},
  };
  const char* saved = std::getenv("HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer.
  const std::string before = saved ? saved : "";
  for (const auto& c : cases) {
    if (c.home) ::setenv("HOME", c.home, 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(local_fs::local_home_dir(), c.answer) << (c.home ? c.home : "unset");
  }
  ::setenv("HOME", before.c_str(), 1);
}
