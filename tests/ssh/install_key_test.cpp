// Public keys installed on a real sshd by the served core: over a connection of the call's own
// (password sign-in), through an open built-in terminal and through an OpenSSH-engine session;
// the real ssh then signs in with the new key. Key checks answer problems, never errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

using nlohmann::json;
using peers::q;
using testsupport::ServedCore;
using namespace std::chrono_literals;

namespace {

json body(const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); }

json generated(ServedCore& core, const std::string& comment) {
  auto r = core.call("generate_ssh_key", json{{"comment", comment}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  return body(r);
}

int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

using peers::count;

}  // namespace

TEST(InstallPublicKey, AddsTheKeyOnceOnEveryRoute) {
  const auto& user = peers::test_user();
  peers::Sshd sshd("install-key", "PasswordAuthentication yes");
  // The account's HOME on this server is the daemon's scratch home, and what lands in its
  // authorized_keys is what sshd reads.
  const auto home = sshd.dir() / "home";
  const auto file = home / ".ssh" / "authorized_keys";
  peers::sh_ok("chown " + q(user.name) + " " + q(home.string()));
  std::filesystem::remove(sshd.dir() / "authorized_keys");
  std::filesystem::create_symlink(file, sshd.dir() / "authorized_keys");

  // The OpenSSH engine's ssh runs from the core's PATH: the wrapper goes there first.
  peers::SshClient client(sshd);
  ServedCore core("install-key");
  std::filesystem::create_directories(core.home() / ".ssh");
  peers::write_file(core.home() / ".ssh" / "known_hosts",
                    "[" + peers::remote_loopback() + "]:" + std::to_string(sshd.port()) + " " + sshd.host_key_line() + "\n");
  const json target{{"host", peers::remote_loopback()}, {"port", sshd.port()}, {"username", user.name},
                    {"password", user.password}};

  // Over a connection of its own: added, then present even with another comment.
  auto k1 = generated(core, "first@test");
  auto first = core.call("install_public_key", json{{"publicKey", k1["publicKey"]}, {"target", target}}.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(body(first), true);
  EXPECT_EQ(mode_of(home / ".ssh"), 0700);
  EXPECT_EQ(mode_of(file), 0600);
  std::string line = k1["publicKey"];
  const std::string other_comment = line.substr(0, line.rfind(' ')) + " renamed";
  auto again = core.call("install_public_key",
                         json{{"publicKey", other_comment}, {"sessionId", ""}, {"target", target}}.dump());
  EXPECT_EQ(body(again), false) << again.body;
  EXPECT_EQ(peers::read_file(file), line + "\n");
  // The temporary connection said goodbye.
  for (int i = 0; i < 150 && count(sshd.log(), "Received disconnect from") < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count(sshd.log(), "Received disconnect from"), 2u) << sshd.log();

  // The real ssh signs in with the new key.
  const auto key_file = core.home() / "k1";
  peers::write_file(key_file, k1["privateKey"], 0600);
  {
    auto in = peers::sh("ssh -i " + q(key_file.string()) + " -o BatchMode=yes -o IdentitiesOnly=yes -p " +
                        std::to_string(sshd.port()) + " " + q(user.name + "@" + peers::remote_loopback()) + " echo signed-in");
    EXPECT_EQ(in.status, 0) << in.output;
    EXPECT_NE(in.output.find("signed-in"), std::string::npos) << in.output;
  }

  // A file without a final line feed gets one before the new key; the terminal stays open.
  peers::write_file(file, peers::read_file(file) + "# kept", 0600);
  json term{{"sessionId", "b1"}, {"host", peers::remote_loopback()}, {"port", sshd.port()},
            {"username", user.name}, {"password", user.password}, {"cols", 80}, {"rows", 24}};
  ASSERT_EQ(core.call("create_ssh_session", term.dump()).status, 200);
  auto k2 = generated(core, "second");
  auto over_terminal = core.call("install_public_key", json{{"publicKey", k2["publicKey"]}, {"sessionId", "b1"}}.dump());
  EXPECT_EQ(body(over_terminal), true) << over_terminal.body;
  EXPECT_EQ(peers::read_file(file), line + "\n# kept\n" + std::string(k2["publicKey"]) + "\n");
  EXPECT_EQ(core.call("send_terminal_input", R"({"sessionId":"b1","data":"true\r"})").status, 200);

  // The OpenSSH engine's session signs in with the first key and runs the step through ssh.
  {
    term["sessionId"] = "o1";
    term["backend"] = "openssh";
    term.erase("password");
    term["privateKey"] = k1["privateKey"];
    ASSERT_EQ(core.call("create_ssh_session", term.dump()).status, 200);
    auto k3 = generated(core, "third");
    auto over_openssh = core.call("install_public_key", json{{"publicKey", k3["publicKey"]}, {"sessionId", "o1"}}.dump());
    EXPECT_EQ(body(over_openssh), true) << over_openssh.body;
    EXPECT_NE(peers::read_file(file).find(std::string(k3["publicKey"])), std::string::npos);
  }

  // Refusals: a local shell, a session id that wins over the target, no host at all, bad text.
  json local{{"sessionId", "l1"}, {"host", "127.0.0.1"}, {"port", 22}, {"username", ""}, {"cols", 80}, {"rows", 24}};
  auto made_local = core.call("create_ssh_session", local.dump());
  ASSERT_EQ(made_local.status, 200) << made_local.body;
  struct Refusal {
    json args;
    std::string error;
  } refusals[] = {
      {{{"publicKey", line}, {"sessionId", "l1"}}, "This is a local session, not an SSH server"},
      {{{"publicKey", line}, {"sessionId", "gone"}, {"target", target}}, "Session is not connected"},
      {{{"publicKey", line}}, "Choose a host to install the key on"},
      {{{"publicKey", " "}, {"target", target}}, "The public key is empty"},
  };
  const std::string before = peers::read_file(file);
  for (const auto& r : refusals) {
    auto got = core.call("install_public_key", r.args.dump());
    EXPECT_EQ(got.status, 400) << r.args.dump();
    EXPECT_EQ(body(got), r.error) << r.args.dump();
  }
  EXPECT_EQ(peers::read_file(file), before);
  EXPECT_EQ(core.terminate(), 0);
}

TEST(CheckPrivateKey, AnswersTheKindOrTheProblem) {
  ServedCore core("check-key");
  const auto dir = testsupport::scratch_dir("check-key-files");  // not the core's home, which it writes to
  const auto pem = dir / "pem";
  peers::sh_ok("ssh-keygen -q -t ecdsa -N pw-long -f " + q(pem.string()));
  const std::string text = peers::read_file(pem);
  const std::string lf = peers::sh_ok("ssh-keygen -lf " + q(pem.string()));
  const std::string fp = lf.substr(lf.find("SHA256:"), lf.find(' ', lf.find("SHA256:")) - lf.find("SHA256:"));
  auto good = body(core.call("check_private_key", json{{"privateKey", text}, {"passphrase", "pw-long"}}.dump()));
  EXPECT_EQ(good, (json{{"keyType", "ECDSA"}, {"fingerprint", fp}, {"problem", nullptr}}));
  for (const json& args : {json{{"privateKey", text}, {"passphrase", "wrong"}}, json{{"privateKey", text}},
                           json{{"privateKey", "not a key"}}}) {
    auto r = core.call("check_private_key", args.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    auto b = body(r);
    EXPECT_TRUE(b["keyType"].is_null() && b["fingerprint"].is_null()) << b;
    EXPECT_TRUE(b["problem"].is_string() && !b["problem"].get<std::string>().empty()) << b;
  }
  EXPECT_EQ(core.terminate(), 0);
}
