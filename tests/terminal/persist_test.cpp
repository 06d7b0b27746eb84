// The persistent session's remote command: which names it takes, and what it runs on a host
// without tmux or screen.
#include <gtest/gtest.h>

#include "peers/tools.hpp"
#include "terminal/persist.hpp"
#include "support/process.hpp"

TEST(Persist, NamesAndTheAttachCommand) {
  for (const auto& ok : std::vector<std::string>{"main", "a-b_C9", std::string(64, 'n')})
    EXPECT_TRUE(persist::remote_command(ok, std::nullopt)) << ok;
  for (const auto& bad :
       std::vector<std::string>{"", std::string(65, 'n'), "my session", "dev.1", "prod:1"}) {
    auto r = persist::remote_command(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid persistent session name: " + bad);
  }
  // Without tmux or screen the script says so and starts the login shell in the folder.
  auto home = testsupport::scratch_dir("persist-home");
  auto bin = home / "bin";
  std::filesystem::create_directories(home / "work");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/bin/sh", bin / "sh");
  std::filesystem::create_symlink("/usr/bin/tail", bin / "tail");
  peers::write_file(bin / "login-shell", "#!/bin/sh\necho \"in:$(pwd)\"\n", 0755);
  auto cmd = persist::remote_command("main", " ~/work ");
  ASSERT_TRUE(cmd);
  auto run = peers::sh("env -i HOME=" + peers::q(home.string()) + " SHELL=" +
                       peers::q((bin / "login-shell").string()) + " PATH=" + peers::q(bin.string()) +
                       " /bin/sh -c " + peers::q(*cmd));
  EXPECT_EQ(run.output,
            "Quenvel: tmux and screen are not installed on this host, so this shell is not "
            "persistent.\nin:" + (home / "work").string() + "\n");
}
