// Host options as the page sends them, and the hop records built from them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/tools.hpp"
#include "hosts/ssh_extras.hpp"
#include "support/process.hpp"

using namespace ssh_extras;
using nlohmann::json;

namespace {

// HOME for the duration of a test.
struct HomeScope {
  std::string old;
  bool had;
  explicit HomeScope(const std::string& v) {
    const char* o = std::getenv("HOME");
    had = o != nullptr;
    if (o) old = o;
    ::setenv("HOME", v.c_str(), 1);
  }
  ~HomeScope() {
    if (had) ::setenv("HOME", old.c_str(), 1);
    else ::unsetenv("HOME");
  }
};

std::string reader_error(const std::string& text) {
  auto r = read_options(json::parse(text));
  return r ? std::string("ok") : r.error();
}

}  // namespace

TEST(SshOptions, ReaderMessages) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"unknown": 1, "agentForwarding": true})", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct SshOptions"},
      {R"({"agentForwarding": null})", "invalid type: null, expected a boolean"},
      {R"({"jumpHosts": null})", "invalid type: null, expected a sequence"},
      {R"({"env": null})", "invalid type: null, expected a sequence"},
      {R"({"loginScript": null})", "invalid type: null, expected a sequence"},
      {R"({"jumpHosts": [5]})", "invalid type: integer `5`, expected struct JumpHost"},
      {R"({"jumpHosts": [{"port": 70000}]})", "invalid value: integer `70000`, expected u16"},
      {R"({"env": [{"value": "x"}]})", "missing field `name`"},
      {R"({"env": ["LANG"]})", "invalid type: string \"LANG\", expected struct EnvVar"},
      {R"({"proxy": {"kind": "ftp", "host": "h", "port": 1}})",
       "unknown variant `ftp`, expected `http` or `socks5`"},
      {R"({"proxy": {"host": "h", "port": 1}})", "missing field `kind`"},
      {R"({"proxy": {"kind": "http", "port": 1}})", "missing field `host`"},
      {R"({"proxy": {"kind": "http", "host": "h"}})", "missing field `port`"},
      {R"({"proxy": null, "keyPath": null, "certificate": null})", "ok"},
      {R"({"keyPath": 3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.json), c.want) << c.json;

  auto r = read_options(json::parse(R"({"proxy":{"kind":"socks5","host":"p","port":1080,"username":"u"},
    "jumpHosts":[{"host":"j","username":"a"}],"env":[{"name":"LANG"}],"loginScript":[{"send":"x","timeoutSecs":3}]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->proxy->kind, sshclient::ProxyKind::socks5);
  EXPECT_EQ(r->proxy->label(), "SOCKS5 proxy p:1080");
  EXPECT_EQ(r->jump_hosts.size(), 1u);
  EXPECT_EQ(r->login_script[0].timeout_secs, 3u);
}

TEST(SshOptions, ValidateHost) {
  struct Case {
    const char* host;
    const char* want;  // "" = accepted
  } cases[] = {
      {"  web-1 ", ""},
      {"fe80::1", ""},
      {"user@host", ""},
      {"bücher.example", ""},
      {"", "Host is empty"},
      {"   ", "Host is empty"},
      {"-oProxyCommand=x", "Host \"-oProxyCommand=x\" contains characters a host name can't have"},
      {"@x", "Host \"@x\" contains characters a host name can't have"},
      {"db,2", "Host \"db,2\" contains characters a host name can't have"},
      {"a b", "Host \"a b\" contains characters a host name can't have"},
      {"a\"b", "Host \"a\\\"b\" contains characters a host name can't have"},
      {"a\x01", "Host \"a\\u{1}\" contains characters a host name can't have"},
  };
  for (const auto& c : cases) {
    auto r = validate_host("Host", c.host);
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.host;
  }
}

TEST(SshOptions, ConnectParamsResolvesHopsKeysAndProxy) {
  auto home = testsupport::scratch_dir("extras-home");
  HomeScope scope(home.string());
  peers::write_file(home / ".ssh" / "id_test", "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n");
  peers::write_file(home / ".ssh" / "id_test-cert.pub", "ssh-ed25519-cert-v01@openssh.com AAAA\n");
  std::filesystem::create_directories(home / "folder");

  SshOptions o;
  o.key_path = "~/.ssh/id_test";
  o.proxy = sshclient::ProxyConfig{sshclient::ProxyKind::http, "proxy", 3128, {}, {}};
  o.agent_forwarding = true;
  o.jump_hosts = {JumpHost{" j1 ", 0, " alice ", {}, {}, {}, "~/.ssh/missing", {}},
                  JumpHost{"j2", 2222, "bob", std::string("pw"), {}, {}, {}, {}}};
  auto p = connect_params(" target ", 2200, "root", {}, {}, {}, o, "/kh");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->host, "target");
  EXPECT_EQ(p->port, 2200);
  EXPECT_EQ(p->private_key, "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n");
  EXPECT_EQ(p->certificate, "ssh-ed25519-cert-v01@openssh.com AAAA\n");
  EXPECT_TRUE(p->agent_forwarding);
  ASSERT_TRUE(p->proxy);
  ASSERT_EQ(p->jumps.size(), 2u);
  EXPECT_EQ(p->jumps[0].host, "j1");
  EXPECT_EQ(p->jumps[0].user, "alice");
  EXPECT_EQ(p->jumps[0].port, 22);
  EXPECT_FALSE(p->jumps[0].private_key);
  EXPECT_EQ(p->jumps[0].notes,
            std::vector<std::string>{"The key file ~/.ssh/missing doesn't exist, so it wasn't used."});
  EXPECT_FALSE(p->jumps[0].proxy);
  EXPECT_FALSE(p->jumps[0].agent_forwarding);
  EXPECT_EQ(p->jumps[1].port, 2222);
  EXPECT_EQ(p->jumps[1].password, "pw");
  EXPECT_EQ(p->jumps[1].known_hosts, "/kh");

  // A given key text wins over the file; the certificate text wins over the file.
  o.certificate = "  cert text ";
  auto q = connect_params("t", 22, "u", {}, std::string(" keytext "), {}, o, "/kh");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->private_key, "keytext");
  EXPECT_EQ(q->certificate, "cert text");

  // Proxies without a host or a port are not used.
  o.proxy = sshclient::ProxyConfig{sshclient::ProxyKind::socks5, "  ", 1080, {}, {}};
  EXPECT_FALSE(connect_params("t", 22, "u", {}, {}, {}, o, "/kh")->proxy);
  o.proxy = sshclient::ProxyConfig{sshclient::ProxyKind::http, "p", 0, {}, {}};
  EXPECT_FALSE(connect_params("t", 22, "u", {}, {}, {}, o, "/kh")->proxy);

  struct Bad {
    std::vector<JumpHost> jumps;
    std::optional<std::string> key_path;
    std::string want;
  } bad[] = {
      {{JumpHost{"j", {}, "  ", {}, {}, {}, {}, {}}}, {}, "A jump host is missing its address or username"},
      {{JumpHost{"ok", {}, "u", {}, {}, {}, {}, {}}, JumpHost{"b d", {}, "u", {}, {}, {}, {}, {}}},
       {}, "Jump host \"b d\" contains characters a host name can't have"},
      {{}, std::string("//server/share/key"),
       "The private key //server/share/key is on another computer or is a device path; only "
       "files on this computer can be used"},
      {{}, std::string("~/folder"), (home / "folder").string() + " isn't a private key file"},
  };
  for (const auto& b : bad) {
    SshOptions ob;
    ob.jump_hosts = b.jumps;
    ob.key_path = b.key_path;
    auto r = connect_params("t", 22, "u", {}, {}, {}, ob, "/kh");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.want);
  }
}

TEST(SshOptions, SmallFilesHomeAndEnvironment) {
  auto dir = testsupport::scratch_dir("extras-files");
  HomeScope scope(dir.string());
  peers::write_file(dir / "exact", std::string(kSmallFileLimit, 'a'));
  peers::write_file(dir / "over", std::string(kSmallFileLimit + 1, 'a'));
  peers::write_file(dir / "bad", "\xff\xfe");
  EXPECT_TRUE(read_small_file((dir / "exact").string(), "private key"));
  EXPECT_EQ(read_small_file((dir / "over").string(), "private key").error(),
            (dir / "over").string() + " isn't a private key file");
  EXPECT_TRUE(read_small_file((dir / "bad").string(), "certificate").error().starts_with(
      "Couldn't read the certificate " + (dir / "bad").string() + ": "));
  EXPECT_TRUE(read_small_file((dir / "none").string(), "certificate").error().starts_with(
      "Couldn't read the certificate "));

  EXPECT_EQ(expand_home(" ~/k "), dir / "k");
  EXPECT_EQ(expand_home("~"), std::filesystem::path("~"));
  {
    HomeScope empty("");
    EXPECT_EQ(expand_home("~/k"), std::filesystem::path("~/k"));
  }

  SshOptions o;
  o.env = {{"LANG", "C"}, {" TERM ", " x "}, {"MY-VAR", "1"}, {"", "2"}, {"LC_ALL", "y"}};
  auto pairs = env_pairs(o);
  std::vector<std::pair<std::string, std::string>> want = {{"LANG", "C"}, {"TERM", " x "}, {"LC_ALL", "y"}};
  EXPECT_EQ(pairs, want);
}
