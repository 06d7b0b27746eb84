// The X display setting read as the local X server's TCP address.
#include <gtest/gtest.h>

#include "sshclient/x11.hpp"

using sshclient::x11::parse_display;
using sshclient::x11::Target;

TEST(X11Display, ReadsHostAndPort) {
  struct Case {
    const char* setting;
    Target target;
  } cases[] = {
      {":0", {"127.0.0.1", 6000}},
      {"  :1  ", {"127.0.0.1", 6001}},
      {"localhost:10.0", {"localhost", 6010}},
      {"[::1]:1", {"::1", 6001}},
      {"127.0.0.1:6000", {"127.0.0.1", 6000}},     // a port, not display 6000
      {"127.0.0.1:6000.0", {"127.0.0.1", 12000}},  // a screen part makes it a display number
      {"host:+2", {"host", 6002}},
      {"host:999", {"host", 6999}},
      {"host:1000", {"host", 1000}},
      {"host:0.", {"host", 6000}},
  };
  for (const auto& c : cases) {
    auto t = parse_display(c.setting);
    ASSERT_TRUE(t) << c.setting << ": " << t.error();
    EXPECT_EQ(*t, c.target) << c.setting;
  }
}

TEST(X11Display, RefusesWithOneMessage) {
  const char* bad[] = {"70000",   "host",       "my host:0", "host:0.a", ":",
                       "host:+",  "host:-1",    "host:70000", "host:0x1", "h:99999999999",
                       ":65536.0", "host:1.2.3"};
  for (const char* s : bad) {
    auto t = parse_display(s);
    ASSERT_FALSE(t) << s;
    EXPECT_EQ(t.error(), std::string("Invalid X server \"") + s +
                             "\": use host:port (127.0.0.1:6000) or a display such as :0");
  }
  // The message quotes the trimmed setting.
  EXPECT_EQ(parse_display("  nope ").error(),
            "Invalid X server \"nope\": use host:port (127.0.0.1:6000) or a display such as :0");
}
