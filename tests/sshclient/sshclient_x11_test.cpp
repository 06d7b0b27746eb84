// The X display setting read as the X server's address: this computer's socket, or TCP.
#include <gtest/gtest.h>

#include "sshclient/x11.hpp"

using sshclient::x11::parse_display;
using sshclient::x11::Target;

TEST(X11Display, ReadsTheSocketOrHostAndPort) {
  struct Case {
    const char* setting;
    Target target;
    const char* variable;
  } cases[] = {
      // No host, or "unix": this computer's socket of that display.
      {":0", {"", 6000, 0, true}, ":0"},
      {"  :1  ", {"", 6001, 1, true}, ":1"},
      {"unix:3.0", {"", 6003, 3, true}, ":3"},
      {":1000", {"", 1000, 1000, true}, ":1000"},
      {"localhost:10.0", {"localhost", 6010, 10}, "localhost:10"},
      {"[::1]:1", {"::1", 6001, 1}, "[::1]:1"},
      {"127.0.0.1:6000", {"127.0.0.1", 6000, 0}, "127.0.0.1:0"},     // a port, not display 6000
      {"127.0.0.1:6000.0", {"127.0.0.1", 12000, 6000}, "127.0.0.1:6000"},  // a screen part makes it a display number
      {"host:+2", {"host", 6002, 2}, "host:2"},
      {"host:999", {"host", 6999, 999}, "host:999"},
      {"host:1000", {"host", 1000, 0}, "host:0"},
      {"host:0.", {"host", 6000, 0}, "host:0"},
  };
  for (const auto& c : cases) {
    auto t = parse_display(c.setting);
    ASSERT_TRUE(t) << c.setting << ": " << t.error();
    EXPECT_EQ(*t, c.target) << c.setting;
    EXPECT_EQ(sshclient::x11::display_variable(*t), c.variable) << c.setting;
  }
  EXPECT_EQ(sshclient::x11::socket_path(12), "/tmp/.X11-unix/X12");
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
