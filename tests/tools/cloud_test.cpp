// Cloud listing: the value helpers and the four providers' parsers on replies in their documented
// formats, then the command in the real core against an HTTPS server and a CONNECT proxy of our
// own on loopback (tests/peers/https_peer): the core keeps the real API host names, trusts the
// test CA through SSL_CERT_FILE and reaches the server through https_proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "tools/cloud.hpp"
#include "tools/cloud_lists.hpp"
#include "peers/https_peer.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// json::parse throws on text that isn't JSON, so a broken fixture ends the test here and can't
// pass for an empty reply.
json fixture(const std::string& name) {
  return json::parse(peers::read_file(fs::path(QUENVEL_TEST_FIXTURES) / "cloud" / (name + ".json")));
}

using cloud_lists::dump;

std::string text_or(const std::optional<std::string>& v) { return v ? *v : "<none>"; }

// The status picks the sentence and the body adds at most one detail, joined with ": ". Without a
// detail the sentence ends with a full stop, which is why the three constants are held without
// one.
TEST(CloudValues, HttpErrorFindsTheFirstStringDetail) {
  const std::string k401 = "The API token was rejected (401). Check that it's correct and not expired";
  const std::string k403 = "The API token isn't allowed to list servers (403). Give it read access";
  const std::string k429 = "Too many requests (429). Try again in a minute";
  // The rows with status 500 fix how the detail is searched. A "message" of 5 isn't text, so
  // "error" is tried and gives "boom"; an empty "message" is text, so the search ends there and
  // "later" isn't used. Spaces around a detail are kept. An object without text inside or a
  // top-level array gives no detail.
  struct Case {
    long status;
    std::string body, want;
  } cases[] = {
      {401, R"({"message":"Invalid token"})", k401 + ": Invalid token"},
      {401, "", k401 + "."},
      {403, R"({"errors":[{"reason":"read scope missing"}]})", k403 + ": read scope missing"},
      {429, R"({"error":{"message":"slow down"}})", k429 + ": slow down"},
      {404, "", "The provider returned an error (404)."},
      {502, "<html><body>Bad Gateway</body></html>", "The provider returned an error (502)."},
      {500, R"({"message":5,"error":"boom"})", "The provider returned an error (500): boom"},
      {500, R"({"message":"  spaced  "})", "The provider returned an error (500):   spaced  "},
      {500, R"({"message":"","error":"later"})", "The provider returned an error (500)."},
      {500, R"({"error":{"code":3}})", "The provider returned an error (500)."},
      {500, R"(["message"])", "The provider returned an error (500)."},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::http_error(c.status, c.body), c.want) << c.body;
}

TEST(CloudValues, TextListsAddressesAndQueryEncoding) {
  // One value for each kind that cloud::s has to tell apart: text is trimmed and numbers are
  // written out, while booleans, null, objects and blank text count as absent.
  const json v = json::parse(R"({"t":true,"n":null,"o":{},"e":"","sp":"   ","w":" web-1 ","num":42,
                                 "f":1.5,"a":[{"b":"deep"}],"k~/":"esc"})");
  // The left side is a JSON pointer. In "/k~0~1" the ~0 stands for "~" and the ~1 for "/", so it
  // names the key "k~/". "/a/01/b" has an index with a leading zero, which JSON pointers forbid,
  // and "/w/x" steps into a string; both have to give nothing instead of throwing.
  const std::pair<const char*, const char*> s_cases[] = {
      {"/t", "<none>"}, {"/n", "<none>"},   {"/o", "<none>"},  {"/e", "<none>"},   {"/sp", "<none>"},
      {"/w", "web-1"},  {"/num", "42"},     {"/f", "1.5"},     {"/a/0/b", "deep"}, {"/a/1/b", "<none>"},
      {"/a/01/b", "<none>"}, {"/missing", "<none>"}, {"/k~0~1", "esc"}, {"/w/x", "<none>"},
  };
  for (const auto& [ptr, want] : s_cases) EXPECT_EQ(text_or(cloud::s(v, ptr)), want) << ptr;

  // Unlike cloud::s, the list keeps its strings untrimmed, empty ones included, and drops other
  // types, so these five elements become three.
  EXPECT_EQ(cloud::str_list(json::parse(R"([" a ", 1, "", null, "b"])")),
            (std::vector<std::string>{" a ", "", "b"}));
  // A loop over a JSON object visits its values and would pick up "b", so the value has to be
  // recognised as an array first.
  EXPECT_TRUE(cloud::str_list(json::parse(R"({"a":"b"})")).empty());

  // The prefix is cut off, and a network address becomes a host in it: "2001:db8:5::/64" ends in
  // "::", so a 1 is appended. With /128 the address is already a single host and stays as it is,
  // and "fe80::1/64" has its host part filled in. Text without a colon gives nothing.
  const std::pair<const char*, const char*> v6_cases[] = {
      {"2001:db8::5", "2001:db8::5"},        {"2001:db8::5/128", "2001:db8::5"},
      {"2001:db8:5::/64", "2001:db8:5::1"},  {"2001:db8:5::/128", "2001:db8:5::"},
      {"fe80::1/64", "fe80::1"},             {" 2001:db8::7 /64", "2001:db8::7"},
      {"web", "<none>"},                     {"/64", "<none>"},
      {"192.0.2.1", "<none>"},               {"", "<none>"},
  };
  for (const auto& [in, want] : v6_cases) EXPECT_EQ(text_or(cloud::ipv6_host(in)), want) << in;

  EXPECT_EQ(text_or(cloud::non_empty(std::nullopt)), "<none>");
  // Blank text counts as absent, and other text comes back trimmed, so a caller needs one check
  // for both.
  EXPECT_EQ(text_or(cloud::non_empty(" \t")), "<none>");
  EXPECT_EQ(text_or(cloud::non_empty(" tok ")), "tok");
}

TEST(CloudParsers, MapEachProvidersDocumentedFields) {
  auto d = cloud::parse_digitalocean(fixture("digitalocean"));
  // The comparison is on serialised text, so the order of keys matters and null differs from "".
  // In the expected rows a name, region or state without a value is "", while an address, DNS name
  // or platform without one is null.
  EXPECT_EQ(dump(d.instances),
            R"([{"id":"3164444","name":"web-1","region":"nyc3","state":"active","publicIpv4":"192.241.165.154",)"
            R"("privateIpv4":"10.128.192.124","publicIpv6":"2604:a880:0:1010::18a:a001","dnsName":null,)"
            R"("tags":["web","env:prod"],"platform":"Ubuntu 24.04 (LTS) x64"},)"
            R"({"id":"db-2","name":"","region":"","state":"off","publicIpv4":"203.0.113.9","privateIpv4":null,)"
            R"("publicIpv6":null,"dnsName":null,"tags":[],"platform":"custom"},)"
            R"({"id":"7","name":"","region":"","state":"","publicIpv4":null,"privateIpv4":null,"publicIpv6":null,)"
            R"("dnsName":null,"tags":[],"platform":null}])");
  // The next page is a whole URL here, while Hetzner's below is a number.
  EXPECT_EQ(text_or(d.next), "https://api.digitalocean.com/v2/droplets?page=2&per_page=200");

  auto h = cloud::parse_hetzner(fixture("hetzner"));
  EXPECT_EQ(dump(h.instances),
            R"([{"id":"42","name":"app-1","region":"fsn1","state":"running","publicIpv4":"1.2.3.4",)"
            R"("privateIpv4":"10.0.0.2","publicIpv6":"2001:db8:5::1","dnsName":null,"tags":["env=prod","role"],)"
            R"("platform":"Ubuntu 24.04"},)"
            R"({"id":"43","name":"db","region":"hel1-dc2","state":"off","publicIpv4":null,"privateIpv4":null,)"
            R"("publicIpv6":null,"dnsName":null,"tags":[],"platform":"debian"}])");
  EXPECT_EQ(h.next, std::optional<uint64_t>(2));

  auto l = cloud::parse_linode(fixture("linode"));
  EXPECT_EQ(dump(l.instances),
            R"([{"id":"123","name":"linode-a","region":"us-east","state":"running","publicIpv4":"203.0.113.7",)"
            R"("privateIpv4":"192.168.1.5","publicIpv6":"2600:3c03::f03c:91ff:fe24:3a2f","dnsName":null,)"
            R"("tags":["prod"],"platform":"linode/debian12"},)"
            R"({"id":"124","name":"cgnat","region":"eu-west","state":"offline","publicIpv4":null,)"
            R"("privateIpv4":"100.64.0.9","publicIpv6":null,"dnsName":null,"tags":[],"platform":null},)"
            R"({"id":"125","name":"edge","region":"","state":"","publicIpv4":"100.128.0.1","privateIpv4":null,)"
            R"("publicIpv6":null,"dnsName":null,"tags":[],"platform":null}])");
  EXPECT_FALSE(l.next);

  auto v = cloud::parse_vultr(fixture("vultr"));
  // A server that is still pending is listed with null addresses and isn't left out.
  EXPECT_EQ(dump(v.instances),
            R"([{"id":"cb676a46-66fd-4dfb-b839-443f2e6c0b60","name":"vultr-host","region":"ewr","state":"pending",)"
            R"("publicIpv4":null,"privateIpv4":null,"publicIpv6":null,"dnsName":null,"tags":["a"],)"
            R"("platform":"Ubuntu 24.04 LTS x64"},)"
            R"({"id":"x2","name":"app","region":"ams","state":"stopped","publicIpv4":"45.77.1.2",)"
            R"("privateIpv4":"10.1.96.3","publicIpv6":"2001:19f0:5:1::1","dnsName":null,"tags":[],)"
            R"("platform":"Debian 12"}])");
  EXPECT_FALSE(v.next);

  // Replies without the servers key, or with paging values of other types, are pages without servers.
  for (const char* reply : {R"({})", R"([])", R"({"droplets":{},"servers":5,"data":"x","instances":null})"}) {
    // The last reply holds the list key of every provider, each with a value that isn't an array.
    // A parser that throws on one of them fails the test too.
    const json r = json::parse(reply);
    EXPECT_TRUE(cloud::parse_digitalocean(r).instances.empty());
    EXPECT_FALSE(cloud::parse_hetzner(r).next);
    EXPECT_FALSE(cloud::parse_linode(r).next);
    EXPECT_FALSE(cloud::parse_vultr(r).next);
  }
  // A next page counts only as a whole number: neither the text "2" nor 2.5 is converted or
  // rounded.
  EXPECT_FALSE(cloud::parse_hetzner(json::parse(R"({"meta":{"pagination":{"next_page":"2"}}})")).next);
  EXPECT_FALSE(cloud::parse_hetzner(json::parse(R"({"meta":{"pagination":{"next_page":2.5}}})")).next);
  // Linode's reply names no next page, so it is worked out from two numbers: page 2 of 3 has one.
  EXPECT_TRUE(cloud::parse_linode(json::parse(R"({"page":2,"pages":3})")).next);
  // A page number of another type doesn't end the listing while "pages" is 2.
  EXPECT_TRUE(cloud::parse_linode(json::parse(R"({"page":"x","pages":2})")).next);
}

// The four API hosts answered by one HTTPS server behind a CONNECT proxy; each test scripts the
// server's answers by request target.
class CloudPeers {
 public:
  // With another ca_name a second CA, kept in its own directory, signs the server's certificate,
  // while env() goes on offering ca_ to the core. That makes a server the core has no reason to
  // trust.
  explicit CloudPeers(const fs::path& dir, const std::vector<std::string>& names = kHosts,
                      const std::string& ca_name = "trusted-ca")
      : ca_(dir, "trusted-ca"),
        server_ca_(ca_name == "trusted-ca" ? nullptr : std::make_unique<peers::TestCa>(dir / "other", ca_name)),
        https_((server_ca_ ? *server_ca_ : ca_).issue("api", names), [this](const peers::HttpRequest& r) {
          return answer(r);
        }),
        proxy_(https_.port()) {}

  static inline const std::vector<std::string> kHosts = {"api.digitalocean.com", "api.hetzner.cloud", "api.linode.com",
                                                         "api.vultr.com"};
  // The core's environment: our proxy for HTTPS, our CA as the trusted certificates.
  std::vector<std::string> env() const {
    // The proxy's own URL is plain http, since TLS runs inside the CONNECT tunnel up to the
    // server. The blank variables override values from the surrounding environment, which could
    // otherwise lead requests past this proxy or bring in other certificates.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    return {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=", "all_proxy=", "ALL_PROXY=",
            "SSL_CERT_FILE=" + ca_.cert().string(), "SSL_CERT_DIR="};
  }
  // Besides replacing the answers this empties the recorded requests, so what is read afterwards
  // belongs to the current case. Call it between calls to the core. An unscripted target gets the
  // 404 by default, so a wrong URL fails the whole call instead of going unnoticed.
  void script(std::map<std::string, peers::HttpAnswer> answers, peers::HttpAnswer otherwise = {404, R"({"message":"no such page"})"}) {
    std::lock_guard lk(m_);
    answers_ = std::move(answers);
    otherwise_ = std::move(otherwise);
    https_.clear();
    proxy_.clear();
  }
  // Targets are in the order the server recorded them, query included, which lets a case compare
  // both the sequence and the number of requests.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : https_.requests()) out.push_back(r.target);
    return out;
  }
  peers::HttpsPeer& https() { return https_; }
  peers::ConnectProxy& proxy() { return proxy_; }

 private:
  // The lookup takes the whole target, so the order and encoding of query parameters matter. The
  // answer is copied while the lock is held, so a later script() can't change it under the server.
  peers::HttpAnswer answer(const peers::HttpRequest& r) {
    std::lock_guard lk(m_);
    auto it = answers_.find(r.target);
    return it == answers_.end() ? otherwise_ : it->second;
  }
  // The order of the members matters. The server's handler uses the lock and the answers, so they
  // are declared before https_ and destroyed after it; https_ needs a CA to issue its certificate,
  // and proxy_ needs the port of https_.
  std::mutex m_;
  std::map<std::string, peers::HttpAnswer> answers_;
  peers::HttpAnswer otherwise_;
  peers::TestCa ca_;
  // Null when ca_ signs the server's certificate itself.
  std::unique_ptr<peers::TestCa> server_ca_;
  peers::HttpsPeer https_;
  peers::ConnectProxy proxy_;
};

const std::string kToken = "do-secret-7f3a9c";

// Credentials and regions are pasted in as raw JSON, without quoting. That lets a case send null,
// a number or a missing token, and means the caller has to pass valid JSON.
std::string call_args(const std::string& provider, const std::string& credentials = R"({"token":")" + kToken + R"("})",
                      const std::string& regions = "null") {
  return R"({"provider":")" + provider + R"(","credentials":)" + credentials + R"(,"regions":)" + regions + "}";
}

using cloud_lists::ids_of;

peers::HttpAnswer page(const std::string& body) { return {200, body}; }

class CloudCommand : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratch_dir("cloud"); }
  // Runs after the test body's locals are gone, so the core and the peers have ended before their
  // directory is removed.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// One core serves all the parts, and each part scripts the peers anew. The trace can be judged
// only at the end, once the core has stopped.
TEST_F(CloudCommand, ListsPagesStopsWhereEachProviderSaysAndKeepsTheTokenOutOfEveryLog) {
  CloudPeers peers(dir_ / "peers");
  const fs::path errors = dir_ / "core-stderr.log";
  auto env = peers.env();
  // The checks on the trace at the end need this level: they look for libcurl's request lines.
  env.push_back("QUENVEL_LOG=trace");
  testsupport::ServedCore core(dir_, {}, env, errors);

  const std::string do1 = "/v2/droplets?per_page=200", do2 = "/v2/droplets?page=2&per_page=200";
  const std::string do3 = "/v2/droplets?page=3&per_page=200";
  const std::string do_url = "https://api.digitalocean.com";
  // The next link is put in as text, so "" stands for a last page.
  auto droplet = [](const std::string& id, const std::string& next) {
    return page(R"({"droplets":[{"id":")" + id + R"("}],"links":{"pages":{"next":")" + next + R"("}}})");
  };
  auto hz = [](int n) { return "/v1/servers?per_page=50&page=" + std::to_string(n); };
  // The next page goes in as raw JSON, so a case can give 2, null or the text "2" with its own
  // quotes.
  auto hz_page = [](const std::string& id, const std::string& next) {
    return page(R"({"servers":[{"id":")" + id + R"("}],"meta":{"pagination":{"next_page":)" + next + "}}}");
  };
  auto li = [](int n) { return "/v4/linode/instances?page=" + std::to_string(n) + "&page_size=500"; };
  auto li_page = [](const std::string& id, int n, int of) {
    return page(R"({"data":[{"id":")" + id + R"("}],"page":)" + std::to_string(n) + R"(,"pages":)" + std::to_string(of) + "}");
  };
  const std::string vu = "/v2/instances?per_page=500";
  // The cursor is given unencoded, as the provider sends it; encoding it for the next request is
  // the core's work.
  auto vu_page = [](const std::string& id, const std::string& next) {
    return page(R"({"instances":[{"id":")" + id + R"("}],"meta":{"links":{"next":")" + next + R"("}}})");
  };

  // Each case stops in two provable ways: the targets show that no further page was asked for, and
  // the ids show that pages already read are kept. The foreign link's host merely begins with the
  // API's name, so comparing a prefix of the URL wouldn't be enough. In the cursor "c/1= x" the
  // "/" becomes %2F, the "=" %3D and the space %20.
  struct Case {
    std::string name, provider;
    std::map<std::string, peers::HttpAnswer> answers;
    std::vector<std::string> targets, ids;
  } cases[] = {
      {"digitalocean follows its next links", "digitalocean",
       {{do1, droplet("d1", do_url + do2)}, {do2, droplet("d2", do_url + do3)}, {do3, droplet("d3", "")}},
       {do1, do2, do3}, {"d1", "d2", "d3"}},
      {"digitalocean stops at a next link equal to the last one", "digitalocean",
       {{do1, droplet("d1", do_url + do2)}, {do2, droplet("d2", do_url + do2)}}, {do1, do2}, {"d1", "d2"}},
      {"digitalocean never asks another host", "digitalocean",
       {{do1, droplet("d1", "https://api.digitalocean.com.attacker.example/v2/droplets?page=2")}}, {do1}, {"d1"}},
      {"digitalocean never asks over another scheme", "digitalocean",
       {{do1, droplet("d1", "http://api.digitalocean.com/v2/droplets?page=2")}}, {do1}, {"d1"}},
      {"hetzner goes to larger page numbers", "hetzner",
       {{hz(1), hz_page("h1", "2")}, {hz(2), hz_page("h2", "3")}, {hz(3), hz_page("h3", "null")}},
       {hz(1), hz(2), hz(3)}, {"h1", "h2", "h3"}},
      {"hetzner stops at an equal page", "hetzner", {{hz(1), hz_page("h1", "2")}, {hz(2), hz_page("h2", "2")}},
       {hz(1), hz(2)}, {"h1", "h2"}},
      {"hetzner stops at a smaller page", "hetzner", {{hz(1), hz_page("h1", "2")}, {hz(2), hz_page("h2", "1")}},
       {hz(1), hz(2)}, {"h1", "h2"}},
      {"hetzner stops at a page given as text", "hetzner", {{hz(1), hz_page("h1", R"("2")")}}, {hz(1)}, {"h1"}},
      {"linode reads page 3 of 3 and stops", "linode",
       {{li(1), li_page("l1", 1, 3)}, {li(2), li_page("l2", 2, 3)}, {li(3), li_page("l3", 3, 3)}},
       {li(1), li(2), li(3)}, {"l1", "l2", "l3"}},
      {"vultr sends its cursor encoded and stops when it repeats", "vultr",
       {{vu, vu_page("v1", "c/1= x")}, {vu + "&cursor=c%2F1%3D%20x", vu_page("v2", "c2")},
        {vu + "&cursor=c2", vu_page("v3", "c2")}},
       {vu, vu + "&cursor=c%2F1%3D%20x", vu + "&cursor=c2"}, {"v1", "v2", "v3"}},
      {"vultr stops at an empty cursor", "vultr", {{vu, vu_page("v1", "")}}, {vu}, {"v1"}},
  };
  // Written as CONNECT names them, with the port. The Host header leaves out the default port, so
  // the check below cuts the four characters of ":443".
  const std::map<std::string, std::string> host_of = {{"digitalocean", "api.digitalocean.com:443"},
                                                      {"hetzner", "api.hetzner.cloud:443"},
                                                      {"linode", "api.linode.com:443"},
                                                      {"vultr", "api.vultr.com:443"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers.script(c.answers);
    // regions are read for "aws" only, whatever they hold.
    auto r = core.call("cloud_list_instances", call_args(c.provider, R"({"token":"  )" + kToken + R"( "})", R"(["x"])"));
    // Fatal, because a failed call's body is a plain text and ids_of would find no list in it.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids_of(r.body), c.ids);
    EXPECT_EQ(json::parse(r.body)["warnings"], json::array());
    EXPECT_EQ(peers.targets(), c.targets);
    for (const auto& req : peers.https().requests()) {
      // at() throws when a header is missing, so an absent header fails the test as well as a
      // wrong one.
      EXPECT_EQ(req.headers.at("authorization"), "Bearer " + kToken);
      EXPECT_EQ(req.headers.at("user-agent"), "Quenvel/0.2.16");
      EXPECT_EQ(req.headers.at("host"), host_of.at(c.provider).substr(0, host_of.at(c.provider).size() - 4));
    }
    for (const auto& h : peers.proxy().hosts()) EXPECT_EQ(h, host_of.at(c.provider));
  }

  // A server that always has another page: the 50th request is the last and no error is made.
  peers.script({}, li_page("always", 1, 1000));
  auto capped = core.call("cloud_list_instances", call_args("linode"));
  ASSERT_EQ(capped.status, 200) << capped.body;
  // Each page holds one server, so 50 ids mean that all 50 pages were kept.
  EXPECT_EQ(ids_of(capped.body).size(), 50u);
  auto asked = peers.targets();
  ASSERT_EQ(asked.size(), 50u);
  EXPECT_EQ(asked.back(), li(50));

  // The whole reply of the real core, with its keys in their order.
  peers.script({{do1, page(peers::read_file(fs::path(QUENVEL_TEST_FIXTURES) / "cloud" / "digitalocean.json"))},
                {do2, droplet("d2", "")}});
  auto full = core.call("cloud_list_instances", call_args("digitalocean"));
  ASSERT_EQ(full.status, 200);
  EXPECT_TRUE(full.body.starts_with(
      R"({"instances":[{"id":"3164444","name":"web-1","region":"nyc3","state":"active","publicIpv4":"192.241.165.154",)"))
      << full.body;
  EXPECT_TRUE(full.body.ends_with(R"("dnsName":null,"tags":[],"platform":null}],"warnings":[]})")) << full.body;

  // Status texts, and a failure on page two failing the whole call.
  const std::string k401 = "The API token was rejected (401). Check that it's correct and not expired";
  // The last row reads h1 from page one before page two fails. The reply is then the error alone,
  // without the server already found.
  struct Failing {
    std::string provider;
    std::map<std::string, peers::HttpAnswer> answers;
    std::string want;
  } failing[] = {
      {"digitalocean", {{do1, {401, R"({"id":"unauthorized","message":"Invalid token"})"}}}, k401 + ": Invalid token"},
      {"hetzner", {{hz(1), {403, R"({"errors":[{"reason":"forbidden"}]})"}}},
       "The API token isn't allowed to list servers (403). Give it read access: forbidden"},
      {"linode", {{li(1), {404, ""}}}, "The provider returned an error (404)."},
      {"vultr", {{vu, {429, R"({"error":"rate limit"})"}}}, "Too many requests (429). Try again in a minute: rate limit"},
      {"vultr", {{vu, {502, "<html><h1>502 Bad Gateway</h1></html>", "text/html"}}}, "The provider returned an error (502)."},
      {"hetzner", {{hz(1), hz_page("h1", "2")}, {hz(2), {401, R"({"error":{"message":"token expired"}})"}}},
       k401 + ": token expired"},
  };
  for (auto& f : failing) {
    peers.script(f.answers);
    auto r = core.call("cloud_list_instances", call_args(f.provider));
    EXPECT_EQ(r.status, 400);
    // An error's body is a JSON string, so the expected text is dumped to get the same quotes and
    // escapes.
    EXPECT_EQ(r.body, json(f.want).dump()) << f.provider;
  }
  // Status 200 with a broken body takes another path than the status texts above. Only the start
  // is compared, as the rest is the detail of the failure.
  peers.script({{li(1), page("{not json")}});
  auto garbled = core.call("cloud_list_instances", call_args("linode"));
  EXPECT_EQ(garbled.status, 400);
  EXPECT_TRUE(json::parse(garbled.body).get<std::string>().starts_with("Unexpected response from the provider: "))
      << garbled.body;

  // The order of the checks, and the argument reader's refusal of a token that is not text.
  peers.script({});
  // "AWS" with a token is an unknown provider, but with empty credentials the token is asked for
  // first, so the token check comes before the name. Names are case-sensitive. A token of 5
  // already fails while the arguments are read.
  const std::pair<std::string, std::string> checks[] = {
      {call_args("AWS"), R"("Unknown provider \"AWS\"")"},
      {call_args("AWS", "{}"), R"("Enter an API token")"},
      {call_args("nowhere", R"({"token":" \t "})"), R"("Enter an API token")"},
      {call_args("vultr", R"({"token":null,"accessKeyId":"AKIA"})"), R"("Enter an API token")"},
      {call_args("linode", R"({"token":5})"),
       R"("invalid args `credentials` for command `cloud_list_instances`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& [args, want] : checks) {
    auto r = core.call("cloud_list_instances", args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, want) << args;
  }
  EXPECT_TRUE(peers.targets().empty());

  // The token went only into the Authorization header: not to the proxy, not into the trace.
  for (const auto& head : peers.proxy().heads()) EXPECT_EQ(head.find(kToken), std::string::npos) << head;
  // The core has to end before its log is read, so that nothing is still to be written.
  core.terminate();
  const std::string trace = peers::read_file(errors);
  // Shows that requests were traced at all; without this and the redacted header, a missing token
  // would prove nothing.
  EXPECT_NE(trace.find("GET /v2/droplets?per_page=200"), std::string::npos) << "libcurl's verbose output is traced";
  EXPECT_NE(trace.find("Authorization: [redacted]"), std::string::npos);
  EXPECT_EQ(trace.find(kToken), std::string::npos);
}

TEST_F(CloudCommand, RefusesServersWhoseCertificateIsNotForTheApiHost) {
  // Each row breaks one condition and keeps the other: the right host names under an unknown CA,
  // then the known CA with a wrong name.
  struct Case {
    std::string name;
    std::vector<std::string> names;
    std::string ca;
  } cases[] = {
      {"signed by another CA", CloudPeers::kHosts, "untrusted-ca"},
      {"for another host", {"api.example.net"}, "trusted-ca"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row its own directory, so neither the certificates nor the core's files of one
    // row reach the next.
    const fs::path home = dir_ / c.ca / c.names.front();
    CloudPeers peers(home / "peers", c.names, c.ca);
    // Any request would get a valid list, so a connection accepted by mistake shows up as status
    // 200.
    peers.script({}, page(R"({"droplets":[{"id":"leak"}]})"));
    testsupport::ServedCore core(home, {}, peers.env());
    auto r = core.call("cloud_list_instances", call_args("digitalocean"));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(json::parse(r.body).get<std::string>().starts_with("Couldn't reach the provider: ")) << r.body;
    // The connection is given up during the TLS handshake, before a request is sent, so the token
    // doesn't leave the core either.
    EXPECT_TRUE(peers.targets().empty());
  }
}

// The time limit, shortened through the listing's own parameter; the core itself keeps 30 s.
TEST_F(CloudCommand, AServerThatNeverAnswersTimesOut) {
  CloudPeers peers(dir_ / "peers");
  peers::HttpAnswer silent;
  silent.hang = true;
  peers.script({}, silent);
  // The listing runs inside the test process here, so the variables have to be set in this process
  // and not handed to a core.
  for (const auto& kv : peers.env()) {
    const auto eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  cloud::ListRequest req;
  req.provider = "hetzner";
  req.credentials.token = kToken;
  http_client::Limits limits;
  limits.total = std::chrono::seconds(2);
  auto listing = cloud::list_instances(req, limits);
  // Done before the assertion, which returns from the test on failure and would leave the proxy
  // and the CA set for later tests.
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "SSL_CERT_FILE"}) ::unsetenv(var);
  // Fatal, because reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "The request timed out. Check your internet connection.");
  EXPECT_EQ(http_client::Limits{}.total, std::chrono::seconds(30));
}

}  // namespace
