// Reading the user's ssh_config for import: small fixture homes, and OpenSSH's own `ssh -G` as
// the judge of the effective values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "peers/tools.hpp"
#include "sshclient/ssh_config.hpp"
#include "support/process.hpp"

namespace cfg = sshclient::ssh_config;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A home whose files are given by their path under it.
fs::path make_home(const std::string& name, const std::map<std::string, std::string>& files) {
  auto home = testsupport::scratch_dir("ssh-config-" + name);
  fs::create_directories(home / ".ssh");
  for (const auto& [rel, body] : files) {
    fs::create_directories((home / rel).parent_path());
    peers::write_file(home / rel, body);
  }
  return home;
}

cfg::ConfigImport read(const fs::path& home) { return cfg::parse(home / ".ssh" / "config", home); }

// The pointer leads into c.hosts, so it is good only while that import lives unchanged. An unknown
// alias gives null.
const cfg::ConfigHost* find(const cfg::ConfigImport& c, const std::string& alias) {
  for (const auto& h : c.hosts)
    if (h.alias == alias) return &h;
  return nullptr;
}

std::vector<std::string> aliases(const cfg::ConfigImport& c) {
  std::vector<std::string> out;
  for (const auto& h : c.hosts) out.push_back(h.alias);
  return out;
}

}  // namespace

TEST(SshConfig, LinesQuotesAndEqualsForms) {
  // The first "=" after the keyword is a separator and a second one belongs to the value, so
  // "PORT==22" gives "=22". A "#" starts a comment only at the start of a word: "a#b" stays whole.
  // Quotes may open in the middle of a word, and an unclosed one runs to the end of the line. The
  // ideographic space U+3000 separates arguments like a tab does.
  struct Case {
    const char* line;
    const char* keyword;
    std::vector<std::string> args;
  } cases[] = {
      {"Host=web", "host", {"web"}},
      {"  HostName = 10.0.0.5   # the database", "hostname", {"10.0.0.5"}},
      {"IdentityFile \"/keys/my key\"", "identityfile", {"/keys/my key"}},
      {"User \"\"", "user", {""}},
      {"User a#b", "user", {"a#b"}},
      {"LocalCommand \"unclosed  two", "localcommand", {"unclosed  two"}},
      {"SendEnv A\tB\u3000C", "sendenv", {"A", "B", "C"}},
      {"PORT==22", "port", {"=22"}},
      {"Keyword", "keyword", {}},
      {"IdentityFile a\"b c\"d", "identityfile", {"ab cd"}},
  };
  for (const auto& c : cases) {
    auto lines = cfg::lines_of(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].keyword, c.keyword) << c.line;
    EXPECT_EQ(lines[0].args, c.args) << c.line;
  }
  // Comments and blank lines leave no entry, which makes two lines out of six. The carriage
  // returns are dropped, and the byte 0xff, which isn't valid UTF-8, becomes the replacement
  // character U+FFFD.
  auto lines = cfg::lines_of("# comment\r\n\r\n   \n\t# indented\nUser x\r\nBad\xff\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].keyword, "user");
  EXPECT_EQ(lines[1].keyword, "bad\xef\xbf\xbd");
}

TEST(SshConfig, JumpLists) {
  using J = cfg::JumpSpec;
  // A port that doesn't fit 16 bits or isn't a number stays part of the host, as in "host:99999"
  // and "c:x". After a closing bracket such a tail is dropped instead: "[::1]:abc" is just ::1.
  // The user ends at the last "@", so "a@b@c:x" has the user "a@b". Several bare colons mean an
  // IPv6 address without a port, and empty list items vanish.
  struct Case {
    const char* text;
    std::vector<J> want;
  } cases[] = {
      {"ssh://ops@jump1:2200,[2001:db8::1]:22, jump3",
       {{"ops", "jump1", 2200}, {std::nullopt, "2001:db8::1", 22}, {std::nullopt, "jump3", std::nullopt}}},
      {"fe80::1", {{std::nullopt, "fe80::1", std::nullopt}}},
      {"host:99999", {{std::nullopt, "host:99999", std::nullopt}}},
      {"host:+22", {{std::nullopt, "host", 22}}},
      {"a@b@c:x", {{"a@b", "c:x", std::nullopt}}},
      {"[::1]x", {{std::nullopt, "::1", std::nullopt}}},
      {"[::1]:abc", {{std::nullopt, "::1", std::nullopt}}},
      {"[open:22", {{std::nullopt, "open:22", std::nullopt}}},
      {" , ,", {}},
      {"@h", {{"", "h", std::nullopt}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::parse_jump_list(c.text), c.want) << c.text;
}

TEST(SshConfig, PathTokens) {
  const fs::path home = "/home/ann";
  ::setenv("USER", "ann", 1);
  // Only "~" alone or before a slash is the home; "~other" and "~\" stay as written. Unknown
  // tokens such as %x and a lone % at the end stay too. The text is expanded in one pass: "%%d"
  // becomes "%d" and isn't expanded again to the home.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"~", "/home/ann"},
      {"~/.ssh/id_%r", "/home/ann/.ssh/id_deploy"},
      {"~\\keys\\a", "~\\keys\\a"},
      {"%d/k-%h-%u-%%-%x-%", "/home/ann/k-db.example-ann-%-%x-%"},
      {"~other/k", "~other/k"},
      {"%%d", "%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::expand_path(c.in, home, "db.example", "deploy"), c.want) << c.in;
  // A home of "/" must not give a doubled slash.
  EXPECT_EQ(cfg::expand_tilde("~/", "/"), "/");
}

TEST(SshConfig, EffectiveValuesOfSmallFiles) {
  // The first value found for an option wins, and "User admin" stands before any Host line. It
  // therefore applies to every alias and beats the later "User deploy" and "User empty".
  auto home = make_home("values", {{".ssh/config", R"(User admin
Host web db
  User deploy
  HostName %h-prod
  Port abc
Host *.internal !bastion
Host Web
  Port 2222
Host web
  IdentityFile ~/.ssh/id_%r
  IdentityFile NONE
  CertificateFile %d/c-%h
Host db
  HostName 100%%
  ProxyCommand none
  ProxyJump bastion
  ForwardAgent YES
Host nc
  ProxyCommand nc %h %p
  ProxyJump later
Host j
  ProxyJump a, b
  ProxyCommand nc
  ForwardAgent maybe
Host n
  ProxyJump  None 
Host "" !
  User empty
)"}});
  auto c = read(home);
  // Wildcard and negated patterns name no host, so "*.internal" and "!bastion" aren't listed.
  // "Web" and the second "web" add no entry either: an alias is listed once, in its first
  // spelling.
  EXPECT_EQ(aliases(c), (std::vector<std::string>{"web", "db", "nc", "j", "n", ""}));
  EXPECT_TRUE(c.warnings.empty());
  auto web = find(c, "web");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->user, "admin");
  EXPECT_EQ(web->host_name, "web-prod");
  // "Port abc" is no number and doesn't take the option's place, so the later block still sets
  // 2222. That block is spelled "Host Web", so patterns match without regard to case.
  EXPECT_EQ(web->port, 2222);
  // %r is the effective user, admin, and not the "deploy" of the host's own block. The NONE line
  // adds no file.
  EXPECT_EQ(web->identity_files, std::vector<std::string>{(home / ".ssh/id_admin").string()});
  // In HostName, %h stands for the alias, giving web-prod. In file options it stands for that
  // finished host name, so HostName has to be settled before the paths are expanded.
  EXPECT_EQ(web->certificate_files, std::vector<std::string>{home.string() + "/c-web-prod"});
  EXPECT_EQ(web->forward_agent, std::nullopt);
  auto db = find(c, "db");
  EXPECT_EQ(db->host_name, "db-prod");  // the first HostName wins
  // ProxyCommand and ProxyJump compete, and the first of them decides. Here "ProxyCommand none"
  // comes first, so the later jump is ignored and there is no command to report as unsupported.
  EXPECT_TRUE(db->proxy_jump.empty());
  EXPECT_TRUE(db->unsupported.empty());
  EXPECT_EQ(db->forward_agent, true);
  EXPECT_EQ(db->port, std::nullopt);
  auto nc = find(c, "nc");
  // A real ProxyCommand in first place shuts out the later ProxyJump and is reported by its
  // keyword.
  EXPECT_EQ(nc->unsupported, std::vector<std::string>{"ProxyCommand"});
  EXPECT_TRUE(nc->proxy_jump.empty());
  auto j = find(c, "j");
  // The other way round, the jump list came first, so the later ProxyCommand has no effect and
  // isn't reported.
  EXPECT_EQ(j->proxy_jump.size(), 2u);
  EXPECT_TRUE(j->unsupported.empty());
  // An unknown word such as "maybe" counts as a set value of false, unlike web's missing option,
  // which stays unset.
  EXPECT_EQ(j->forward_agent, false);
  EXPECT_TRUE(find(c, "n")->proxy_jump.empty());
  EXPECT_EQ(find(c, "")->user, "admin");  // "!" with an empty pattern excludes the empty alias
}

TEST(SshConfig, IncludesAndWarnings) {
  std::map<std::string, std::string> files = {
      {".ssh/config", "Include config.d/*\nInclude \"dir with blank/extra\" missing.conf\nMatch host x\n"
                      "  User m\nHost after\nInclude deep/0\n"},
      {".ssh/config.d/b", "Host bee\n"},
      {".ssh/config.d/a", "Host ant\n"},
      {".ssh/config.d/sub/c", "Host folder\n"},
      {".ssh/dir with blank/extra", "Host blank\n"},
  };
  // Each file names one host and includes the next. deep/0 is read at depth 1, so deep/15 is at
  // depth 16, and its include of deep/16 is the one refused. That leaves d0 to d15.
  for (int i = 0; i < 17; ++i)
    files[".ssh/deep/" + std::to_string(i)] =
        "Host d" + std::to_string(i) + "\nInclude deep/" + std::to_string(i + 1) + "\n";
  auto home = make_home("includes", files);
  fs::create_symlink(home / ".ssh/config.d/a", home / ".ssh/config.d/link");
  auto c = read(home);
  // Matches of a pattern are read in name order, a before b. The link leads to a second "Host
  // ant", which adds no alias, and the folder sub is passed over without a warning.
  std::vector<std::string> want = {"ant", "bee", "blank", "after"};
  for (int i = 0; i < 16; ++i) want.push_back("d" + std::to_string(i));
  EXPECT_EQ(aliases(c), want);
  // The Match warning comes last although its line stands before the deep include: warnings about
  // includes are collected first, while the files are read.
  EXPECT_EQ(c.warnings, (std::vector<std::string>{
                            "Couldn't read included file " + (home / ".ssh/missing.conf").string() +
                                ": No such file or directory",
                            "Include nested too deeply in " + (home / ".ssh/deep/15").string(),
                            "Match blocks aren't imported.",
                        }));
  EXPECT_EQ(c.path, (home / ".ssh/config").string());

  // A home without a config is no error: the import is empty, without warnings, and still names
  // the path it looked at.
  auto none = make_home("missing", {});
  auto m = read(none);
  EXPECT_TRUE(m.hosts.empty());
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_EQ(m.path, (none / ".ssh/config").string());
}

// A config that includes itself, twice per file, and a pair that include each other: each file
// is read once along one path of includes, so the read ends at once with every host once.
TEST(SshConfig, IncludeCyclesEnd) {
  auto home = make_home("cycles", {
      {".ssh/config", "Host top\nInclude config\nInclude ~/.ssh/./config pair/a\nInclude config\n"},
      {".ssh/pair/a", "Host a\nInclude pair/b\nInclude pair/a\n"},
      {".ssh/pair/b", "Host b\nInclude pair/a\nInclude ../.ssh/config\n"},
  });
  std::vector<cfg::ConfigLine> lines;
  std::vector<std::string> warnings;
  // This checks the raw lines because the list of aliases drops duplicates and would hide a file
  // that was read twice.
  cfg::read_lines(home / ".ssh/config", home, 0, lines, warnings);
  std::vector<std::string> hosts;
  // The fixture has only Host and Include lines. An Include left among the lines would show up
  // here as a file name.
  for (const auto& l : lines) hosts.push_back(l.args.empty() ? "" : l.args[0]);
  // The pair is read whole once from the top file: a, then b inside it.
  EXPECT_EQ(hosts, (std::vector<std::string>{"top", "a", "b"}));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(aliases(read(home)), (std::vector<std::string>{"top", "a", "b"}));
}

TEST(SshConfig, AgreesWithOpenSsh) {
  auto home = make_home("oracle", {
      {".ssh/config", R"(Include conf.d/*.conf
ForwardAgent no
Host alpha beta
  HostName %h.example.org
  IdentityFile ~/.ssh/id_%r
  CertificateFile ~/.ssh/id_%r-cert.pub
Host beta gamma
  User ops
  Port 2200
  ProxyJump ssh://jo@hop1:2022,[2001:db8::7]:23,hop3
Host gamma
  HostName 50%%.example
  IdentityFile ~/.ssh/gamma_%h
  ProxyCommand none
Host delta
  ProxyCommand none
  ProxyJump never
  IdentityFile %d/delta
)"},
      {".ssh/conf.d/20-b.conf", "Host alpha\n  User second\n  Port 2222\n"},
      {".ssh/conf.d/10-a.conf", "Host alpha\n  User first\n  ForwardAgent yes\n"},
      {".ssh/conf.d/skip.txt", "Host alpha\n  User never\n"},
  });
  auto c = read(home);
  ASSERT_EQ(aliases(c), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
  const std::string user = cfg::local_user();
  for (const auto& h : c.hosts) {
    // With -G, ssh prints the settings it would use for the alias and exits without connecting.
    // The -F option makes it read the fixture and skip the system-wide config.
    auto out = peers::sh_ok("HOME=" + peers::q(home.string()) + " ssh -G -F " +
                            peers::q((home / ".ssh/config").string()) + " " + h.alias + " </dev/null");
    // Keywords such as identityfile can be printed several times, so each one maps to its values
    // in the order printed.
    std::map<std::string, std::vector<std::string>> got;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // Splitting at the first blank only keeps values that contain blanks whole.
      auto sp = line.find(' ');
      if (sp != std::string::npos) got[line.substr(0, sp)].push_back(line.substr(sp + 1));
    }
    SCOPED_TRACE(h.alias);
    EXPECT_EQ(got["hostname"], std::vector<std::string>{h.host_name});
    // The import leaves unset options empty, while ssh prints its defaults. The local user, port
    // 22 and "no" stand in for them here and below.
    EXPECT_EQ(got["user"], std::vector<std::string>{h.user.value_or(user)});
    EXPECT_EQ(got["port"], std::vector<std::string>{std::to_string(h.port.value_or(22))});
    EXPECT_EQ(got["forwardagent"], std::vector<std::string>{h.forward_agent.value_or(false) ? "yes" : "no"});
    // The printed list goes through the same parser as the file, so the comparison is of hops and
    // not of spelling. A missing line means no jumps.
    auto jump = got["proxyjump"];
    EXPECT_EQ(jump.empty() ? std::vector<cfg::JumpSpec>{} : cfg::parse_jump_list(jump[0]), h.proxy_jump);
    // ssh prints the files unexpanded: its ~ and % tokens expanded here.
    auto expand = [&](std::vector<std::string> files) {
      for (auto& f : files) f = cfg::expand_path(f, home, h.host_name, h.user.value_or(user));
      return files;
    };
    EXPECT_EQ(expand(got["identityfile"]), h.identity_files);
    EXPECT_EQ(expand(got["certificatefile"]), h.certificate_files);
  }
  // Fixed values besides the comparison: beta gets its hops from the block it shares with gamma,
  // "%%" becomes one percent sign, and 10-a.conf is read before 20-b.conf, so alpha's user is
  // "first".
  EXPECT_EQ(find(c, "beta")->proxy_jump.size(), 3u);
  EXPECT_EQ(find(c, "gamma")->host_name, "50%.example");
  EXPECT_EQ(find(c, "alpha")->user, "first");
}

TEST(SshConfig, CommandReadsTheHomeConfig) {
  auto home = make_home("command", {{".ssh/config", "Host web\n  Port 2200\n"}});
  {
    testsupport::ServedCore core(home, {});
    auto r = core.call("read_ssh_config");
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = json::parse(r.body);
    EXPECT_EQ(j["path"], (home / ".ssh/config").string());
    // Options the file doesn't set are null and lists without entries are empty arrays, so no
    // field is left out of the answer.
    EXPECT_EQ(j["hosts"], json::parse(R"([{"alias":"web","hostName":"web","user":null,"port":2200,
      "identityFiles":[],"certificateFiles":[],"proxyJump":[],"forwardAgent":null,"unsupported":[]}])"));
    EXPECT_EQ(j["warnings"], json::array());
    // The name depends on the account that runs the test, so only its type is checked.
    EXPECT_TRUE(j["localUser"].is_string());
    EXPECT_EQ(core.terminate(), 0);
  }
  testsupport::ServedCore bare(home, {}, {"HOME="});
  auto r = bare.call("read_ssh_config");
  EXPECT_EQ(r.status, 400);
  // The body of a failed call is the message itself as a JSON string, not an object.
  EXPECT_EQ(json::parse(r.body), "Couldn't find your home directory");
  EXPECT_EQ(bare.terminate(), 0);
}
