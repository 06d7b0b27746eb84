// known_hosts lookups and rewrites, checked against files written and read by ssh-keygen.
#include <gtest/gtest.h>

#include "peers/tools.hpp"
#include "sshclient/known_hosts.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace sshclient::known_hosts;
using peers::q;
using peers::sh_ok;
using Found = CheckResult::Kind;

namespace {

struct HostKey {
  std::string line;  // "type base64 comment"
  PublicKey key;
};

HostKey make_key(const fs::path& dir, const std::string& name, const std::string& args) {
  auto p = dir / name;
  if (!fs::exists(p)) sh_ok("ssh-keygen -q -N '' -C c " + args + " -f " + q(p.string()));
  auto line = text::trim_lossy(peers::read_file(p.string() + ".pub"));
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  auto blob = *sshclient::wire::base64_decode(line.substr(sp1 + 1, sp2 - sp1 - 1));
  return {line, PublicKey{line.substr(0, sp1), blob}};
}

std::string b64(const HostKey& k) {
  auto sp1 = k.line.find(' ');
  return k.line.substr(0, k.line.find(' ', sp1 + 1));
}

class KnownHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testsupport::scratch_dir("known-hosts");
    ed_ = make_key(dir_, "ed", "-t ed25519");
    ed2_ = make_key(dir_, "ed2", "-t ed25519");
    ec_ = make_key(dir_, "ec", "-t ecdsa -b 256");
    ec384_ = make_key(dir_, "ec384", "-t ecdsa -b 384");
    rsa_ = make_key(dir_, "rsa", "-t rsa -b 2048");
  }
  fs::path file(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    peers::write_file(p, content, 0644);
    return p;
  }
  static fs::path dir_;
  static HostKey ed_, ed2_, ec_, ec384_, rsa_;
};
fs::path KnownHosts::dir_;
HostKey KnownHosts::ed_, KnownHosts::ed2_, KnownHosts::ec_, KnownHosts::ec384_, KnownHosts::rsa_;

}  // namespace

TEST_F(KnownHosts, WildcardsAndHostFields) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } wild[] = {
      {"*", "", true},          {"*", "anything", true}, {"a?c", "abc", true},
      {"a?c", "ac", false},     {"*.example.com", "db.example.com", true},
      {"db*", "db", true},      {"d*b*c", "dxxbyyc", true}, {"ab", "abc", false},
      {"ü?", "üx", true},       {"Host", "host", false},
  };
  for (const auto& c : wild) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.want) << c.pattern << " " << c.text;

  EXPECT_TRUE(hosts_match("*.corp,!bad.corp", "good.corp"));
  EXPECT_FALSE(hosts_match("*.corp,!bad.corp", "bad.corp"));
  EXPECT_FALSE(hosts_match("!bad.corp,*.corp", "bad.corp"));
  EXPECT_TRUE(hosts_match("WEB", "web"));
  EXPECT_FALSE(hosts_match("web", "[web]:2222"));
  EXPECT_TRUE(hosts_match("[web]:2222", "[web]:2222"));
  EXPECT_TRUE(hosts_match("*", "[web]:2222"));
}

TEST_F(KnownHosts, CheckResults) {
  auto p = file("check", "# comment\n\n"
                         "web " + b64(ed_) + "\n"
                         "[web]:2222 " + b64(rsa_) + "\n"
                         "multi " + b64(ed_) + "\n"
                         "multi " + b64(ec_) + "\n"
                         "@cert-authority * " + b64(ed2_) + "\n"
                         "bad line\n"
                         "rev " + b64(ed_) + "\n"
                         "@revoked rev " + b64(ed_) + "\n"
                         "rsaonly " + b64(rsa_) + "\r\n");
  struct Case {
    const char* host;
    uint16_t port;
    const HostKey* key;
    Found kind;
    size_t line;
    std::vector<std::string> types;
  } cases[] = {
      {"web", 22, &ed_, Found::known, 0, {}},
      {"WEB", 22, &ed_, Found::known, 0, {}},
      {"web", 22, &ed2_, Found::changed, 3, {}},
      {"web", 2222, &rsa_, Found::known, 0, {}},
      {"web", 2222, &ed_, Found::other_types, 4, {"ssh-rsa"}},
      {"multi", 22, &rsa_, Found::other_types, 5, {"ssh-ed25519", "ecdsa-sha2-nistp256"}},
      {"multi", 22, &ec384_, Found::other_types, 5, {"ssh-ed25519", "ecdsa-sha2-nistp256"}},
      {"rev", 22, &ed_, Found::revoked, 10, {}},
      {"rsaonly", 22, &rsa_, Found::known, 0, {}},
      {"nobody", 22, &ed_, Found::new_host, 0, {}},
      // The certificate-authority line is not a host key for everyone.
      {"other", 22, &ed2_, Found::new_host, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    auto r = check(p, c.host, c.port, c.key->key);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.types, c.types);
  }
  EXPECT_EQ(check(dir_ / "missing", "web", 22, ed_.key).kind, Found::new_host);
  auto unreadable = check(dir_, "web", 22, ed_.key);
  EXPECT_EQ(unreadable.kind, Found::error);
  EXPECT_EQ(unreadable.error, "Couldn't read " + dir_.string() + ": Is a directory");
  EXPECT_EQ(known_algorithms(p, "multi", 22), (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
  EXPECT_TRUE(known_algorithms(dir_ / "missing", "web", 22).empty());
}

TEST_F(KnownHosts, HashedNamesFromSshKeygen) {
  auto p = file("hashed", "web.example " + b64(ed_) + "\n[web.example]:2200 " + b64(ec_) + "\n");
  sh_ok("ssh-keygen -q -H -f " + q(p.string()));
  ASSERT_EQ(peers::read_file(p).find("web.example"), std::string::npos);
  EXPECT_EQ(check(p, "web.example", 22, ed_.key).kind, Found::known);
  EXPECT_EQ(check(p, "web.example", 2200, ec_.key).kind, Found::known);
  // Hashed names are matched exactly as typed.
  EXPECT_EQ(check(p, "WEB.example", 22, ed_.key).kind, Found::new_host);
  EXPECT_FALSE(hashed_matches("|1|bad|bad", "web.example"));
  EXPECT_FALSE(hashed_matches("|1|", "web.example"));

  // replace removes hashed elements too, keeping the backup.
  auto before = peers::read_file(p);
  ASSERT_FALSE(replace(p, "web.example", 22, rsa_.line));
  EXPECT_EQ(peers::read_file(p.string() + ".old"), before);
  EXPECT_EQ(check(p, "web.example", 22, rsa_.key).kind, Found::known);
  EXPECT_EQ(check(p, "web.example", 22, ed_.key).kind, Found::other_types);
  EXPECT_EQ(check(p, "web.example", 2200, ec_.key).kind, Found::known);
  // ssh-keygen finds the learned line.
  EXPECT_NE(sh_ok("ssh-keygen -F web.example -f " + q(p.string())).find("ssh-rsa"), std::string::npos);
}

TEST_F(KnownHosts, LearnAppendsAndCreates) {
  auto p = dir_ / "new" / "sub" / "known_hosts";
  ASSERT_FALSE(learn(p, "h", 2222, ed_.line + "  "));
  EXPECT_EQ(peers::read_file(p), "[h]:2222 " + ed_.line + "\n");
  // The folder made for the file is owner-only; one that was there keeps its mode.
  EXPECT_EQ(fs::status(p.parent_path()).permissions(), fs::perms::owner_all);
  fs::permissions(p.parent_path(), fs::perms(0755));
  ASSERT_FALSE(learn(p.parent_path() / "other", "h", 22, ed_.line));
  EXPECT_EQ(fs::status(p.parent_path()).permissions(), fs::perms(0755));
  auto nolf = file("nolf", "x " + b64(ec_));
  ASSERT_FALSE(learn(nolf, "h", 22, ed_.line));
  EXPECT_EQ(peers::read_file(nolf), "x " + b64(ec_) + "\nh " + ed_.line + "\n");
  auto empty = file("empty", "");
  ASSERT_FALSE(learn(empty, "h", 22, ed_.line));
  EXPECT_EQ(peers::read_file(empty), "h " + ed_.line + "\n");
  EXPECT_EQ(*learn(empty, "a b", 22, ed_.line), "\"a b\" can't be saved in known_hosts");
  EXPECT_EQ(*learn(empty, "*", 22, ed_.line), "\"*\" can't be saved in known_hosts");
  EXPECT_TRUE(learn(dir_ / "nolf" / "x", "h", 22, ed_.line)->starts_with("Couldn't update "));
}

TEST_F(KnownHosts, ReplaceKeepsOtherHostsAndSpecialLines) {
  const std::string text = "# keep me\n"
                           "web,other " + b64(ed_) + " comment\n"
                           "  WEB " + b64(ec_) + "\n"
                           "web,!nope " + b64(rsa_) + "\n"
                           "@revoked web " + b64(ed2_) + "\n"
                           "*.corp,web " + b64(ed_) + "\n"
                           "unrelated " + b64(ed_);
  bool changed = false;
  auto out = forget_text(text, "web", &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(out, "# keep me\n"
                 "other " + b64(ed_) + " comment\n"
                 "@revoked web " + b64(ed2_) + "\n"
                 "*.corp " + b64(ed_) + "\n"
                 "unrelated " + b64(ed_));
  forget_text(text, "nobody", &changed);
  EXPECT_FALSE(changed);

  auto p = file("replace", text);
  ASSERT_FALSE(replace(p, "web", 22, rsa_.line));
  EXPECT_EQ(peers::read_file(p.string() + ".old"), text);
  EXPECT_EQ(peers::read_file(p), out + "\nweb " + rsa_.line + "\n");
  // Nothing to remove: no backup is written.
  auto untouched = file("untouched", "x " + b64(ed_) + "\n");
  ASSERT_FALSE(replace(untouched, "web", 22, rsa_.line));
  EXPECT_FALSE(fs::exists(untouched.string() + ".old"));
}

TEST_F(KnownHosts, PreferredOrder) {
  std::vector<std::string> supported = {"ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256"};
  EXPECT_EQ(preferred_order(supported, {"ssh-rsa"}),
            (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256"}));
  EXPECT_EQ(preferred_order(supported, {}), supported);
  EXPECT_EQ(preferred_order(supported, {"ecdsa-sha2-nistp256", "ssh-dss"}),
            (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256"}));
  EXPECT_TRUE(preferred_order({}, {"ssh-rsa"}).empty());
}
