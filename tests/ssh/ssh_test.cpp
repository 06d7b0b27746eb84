// Temporary key files, the name check, the remote-script quoting (run through a real sh) and
// escape removal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "peers/tools.hpp"
#include "ssh/ssh.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// A failed stat gives 0, so a missing file fails the comparisons with 0600 and 0700. The mask
// drops the file type and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_bits(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Counts direct entries of any kind without descending; a directory that does not exist makes the
// iterator throw.
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  return n;
}

// TMPDIR is set for the whole process and not put back, so it stays in force for later tests until
// one sets it again.
void use_scratch_tmp(const std::string& name) {
  ::setenv("TMPDIR", testsupport::scratch_dir(name).c_str(), 1);
}

}  // namespace

TEST(SshKeyFiles, OwnerOnlyTrimmedUniqueAndRemoved) {
  use_scratch_tmp("ssh-keys");
  ::umask(022);
  auto a = ssh::write_private_key("\n\n  -----BEGIN KEY-----\nabc\n-----END KEY-----  \n\n");
  auto b = ssh::write_private_key("other");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  // The last 4 characters are ".key", which leaves a 36-character stem.
  EXPECT_EQ(a->filename().string().size(), 36u + 4u);
  EXPECT_EQ(a->extension(), ".key");
  // Under the umask of 022 a file created with the usual 0666 would end up 0644, so 0600 has to
  // come from the key writer itself.
  EXPECT_EQ(mode_bits(*a), 0600u);
  EXPECT_EQ(mode_bits(a->parent_path()), 0700u);
  EXPECT_EQ(peers::read_file(*a), "-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
  ssh::remove_key_file(*a);
  EXPECT_FALSE(fs::exists(*a));
  ssh::remove_key_file(*a);  // already gone: nothing happens
  ssh::sweep_key_files();
  EXPECT_FALSE(fs::exists(*b));
  EXPECT_EQ(files_in(b->parent_path()), 0u);
}

TEST(SshKeyFiles, FailedWriteLeavesNoFile) {
  use_scratch_tmp("ssh-keys-fail");
  auto dir = ssh::key_file_dir();
  ASSERT_TRUE(dir) << dir.error();
  // The default action of SIGXFSZ kills the process; once ignored, a write past the limit returns
  // an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered, so an unprivileged process can raise it again. It covers every
  // file the process writes, hence the restore before the assertions.
  rlimit small = old;
  small.rlim_cur = 8;  // the key below is larger: the write fails part-way
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = ssh::write_private_key(std::string(4096, 'k'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not write key file: ")) << r.error();
  EXPECT_EQ(files_in(*dir), 0u);
}

// Non-ASCII text alone is no reason for refusal: é passes, while the control characters U+0085 and
// U+009B and the wide space U+3000 do not.
TEST(SshTokens, RefusesWhatSshCouldReadAsAnOption) {
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"alice", ""},
      {"host.example-1", ""},
      {"us\u00e9r", ""},
      {"", "Username is empty"},
      {"-oProxyCommand=x", "Username contains invalid characters"},
      {"a b", "Username contains invalid characters"},
      {"a\tb", "Username contains invalid characters"},
      {"a\nb", "Username contains invalid characters"},
      {"a\x7f", "Username contains invalid characters"},
      {"a\u0085b", "Username contains invalid characters"},
      {"a\u00a0b", "Username contains invalid characters"},
      {"a\u3000b", "Username contains invalid characters"},
      {"a\u009bb", "Username contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = ssh::validate_ssh_token("Username", c.value);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.value;
    else
      EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.value;
  }
}

TEST(SshQuoting, QuotesEveryWordAndExpandsHomeInARealShell) {
  EXPECT_EQ(ssh::sh_quote(""), "''");
  EXPECT_EQ(ssh::sh_quote("plain"), "'plain'");
  EXPECT_EQ(ssh::sh_quote("it's"), "'it'\\''s'");
  // printf repeats its format for each argument, so four arguments print four bracketed fields;
  // the last is $#, 3 here.
  auto line = ssh::remote_sh("printf '[%s]' \"$(expand \"$1\")\" \"$(expand \"$2\")\" \"$3\" \"$#\"",
                             {"~", "~/a b", "$(touch /tmp/x) 'q' ;"});
  EXPECT_TRUE(line.starts_with("sh -c 'expand() { case \"$1\" in"));
  auto run = peers::sh("HOME=/home/u " + line);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "[/home/u][/home/u/a b][$(touch /tmp/x) 'q' ;][3]");
  // A tilde that is not the first character stays as it is.
  auto other = peers::sh("HOME=/h " + ssh::remote_sh("printf %s \"$(expand \"$1\")\"", {"x~/y"}));
  EXPECT_EQ(other.output, "x~/y");
}

