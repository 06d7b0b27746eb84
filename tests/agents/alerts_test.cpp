// Agent alert posts: the limits in their order with their texts, the Retry-After reading, and
// real posts to a receiver on loopback over http:// and https:// (a test CA through
// SSL_CERT_FILE), through the core's command and the function it runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "agents/agents_support.hpp"
#include "agents/alerts.hpp"
#include "peers/https_peer.hpp"
#include "support/process.hpp"
#include "tools/http_client.hpp"

using namespace std::chrono_literals;
using agenttest::json;
namespace alerts = agent_alerts;

namespace {

// A post that passes every check. The cases start from it and change only the part they are about,
// so an expected error comes from that part.
alerts::AlertPost ok_post() { return {"https://ntfy.example/topic", {{"Content-Type", "application/json"}}, "{}"}; }

TEST(AlertChecks, EachLimitAtItsEdgeWithItsText) {
  // Its length is subtracted to hit a total exactly: the prefix is 18 bytes, so the 2,048-byte URL
  // is the prefix and 2,030 letters.
  const std::string host = "https://h.example/";
  struct Case {
    const char* name;
    alerts::AlertPost post;
    // Unset means that the post passes every check.
    std::optional<std::string> error;
  };
  // Builds a case's post in place: a fresh ok_post() is changed by the given lambda and returned
  // by value, so no change carries over from one case to the next.
  auto with = [](auto change) {
    auto p = ok_post();
    change(p);
    return p;
  };
  // Sizes are tried one below, at and one above each limit, and the limit itself passes. The third
  // header repeats an allowed name, so it is the count that fails there. Header names match
  // without regard to ASCII case, and the error quotes the name as it was given. U+0085 and U+00A0
  // both start with the byte C2, so the value check has to tell whole characters apart: the first
  // is a control character, the second is not.
  const std::vector<Case> cases = {
      {"URL of 2,047 bytes", with([&](auto& p) { p.url = host + std::string(2047 - host.size(), 'a'); }), std::nullopt},
      {"URL of 2,048 bytes", with([&](auto& p) { p.url = host + std::string(2048 - host.size(), 'a'); }), std::nullopt},
      {"URL of 2,049 bytes", with([&](auto& p) { p.url = host + std::string(2049 - host.size(), 'a'); }), "The URL is too long"},
      {"not a URL", with([](auto& p) { p.url = "not a url"; }), "Invalid URL"},
      {"ftp", with([](auto& p) { p.url = "ftp://h.example/x"; }), "Only https:// and http:// URLs are supported"},
      {"file", with([](auto& p) { p.url = "file:///etc/passwd"; }), "Only https:// and http:// URLs are supported"},
      {"plain http", with([](auto& p) { p.url = "http://h.example/x"; }), std::nullopt},
      {"body of 16,383 bytes", with([](auto& p) { p.body = std::string(16383, 'x'); }), std::nullopt},
      {"body of 16,384 bytes", with([](auto& p) { p.body = std::string(16384, 'x'); }), std::nullopt},
      {"body of 16,385 bytes", with([](auto& p) { p.body = std::string(16385, 'x'); }), "The alert is too large"},
      {"a third header", with([](auto& p) { p.headers = {{"Content-Type", "a"}, {"Authorization", "b"}, {"content-type", "c"}}; }), "Too many headers"},
      {"X-Token", with([](auto& p) { p.headers = {{"X-Token", "a"}}; }), "Header X-Token is not allowed"},
      {"AUTHORIZATION and content-TYPE", with([](auto& p) { p.headers = {{"AUTHORIZATION", "Bearer t"}, {"content-TYPE", "x"}}; }), std::nullopt},
      // A dotless capital I is not an ASCII "i": no Unicode case folding lets it through.
      {"a non-ASCII look-alike", with([](auto& p) { p.headers = {{"AUTHORİZATION", "x"}}; }), "Header AUTHORİZATION is not allowed"},
      {"value of 1,024 bytes", with([](auto& p) { p.headers = {{"Authorization", std::string(1024, 'v')}}; }), std::nullopt},
      {"value of 1,025 bytes", with([](auto& p) { p.headers = {{"Authorization", std::string(1025, 'v')}}; }), "Invalid header value"},
      {"a line break in a value", with([](auto& p) { p.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}; }), "Invalid header value"},
      {"a tab in a value", with([](auto& p) { p.headers = {{"Authorization", "a\tb"}}; }), "Invalid header value"},
      {"DEL in a value", with([](auto& p) { p.headers = {{"Authorization", "a\x7f"}}; }), "Invalid header value"},
      {"U+0085 in a value", with([](auto& p) { p.headers = {{"Authorization", "a\xc2\x85"}}; }), "Invalid header value"},
      {"U+00A0 in a value", with([](auto& p) { p.headers = {{"Authorization", "a\xc2\xa0"}}; }), std::nullopt},
      // The checks run in their order: the long URL is reported before the large body.
      {"the first failing check wins", with([&](auto& p) {
         p.url = host + std::string(3000, 'a');
         p.body = std::string(20000, 'x');
       }),
       "The URL is too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(alerts::check(c.post), c.error) << c.name;
}

TEST(AlertChecks, RetryAfterIsSecondsOrNothing) {
  // Blanks and tabs around the digits and one leading plus are accepted. Zero is a real answer and
  // differs from nothing. The largest 64-bit value still counts, while one more gives nothing and
  // does not wrap round to 0. A no-break space is not trimmed, so it spoils the number before it.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"120", 120},
      {"+5", 5},
      {" 7\t", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12\xc2\xa0", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(alerts::retry_after(value), want) << value;
}

// A receiver that answers as the test says and keeps what it was sent.
struct Receiver {
  // Guards the answer, which the test replaces through set() while the peers' handlers read it
  // through get().
  std::mutex m;
  peers::HttpAnswer answer;
  // Returns a copy, so the lock is held only for the copying and a later set() cannot change an
  // answer that a handler already took.
  peers::HttpAnswer get() {
    std::lock_guard lk(m);
    return answer;
  }
  void set(peers::HttpAnswer a) {
    std::lock_guard lk(m);
    answer = std::move(a);
  }
};

// The body is the same for every code; the tests compare only the status and the Retry-After
// reading, which is taken from the headers given here.
peers::HttpAnswer status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
  peers::HttpAnswer a;
  a.status = code;
  a.body = "answer body";
  a.headers = std::move(headers);
  return a;
}

// Gives each test one TLS and one plain receiver on loopback, both answering from the same rx_.
// Members are built in the order they are declared, and the order is needed: the CA writes to the
// folder, and the TLS peer takes its certificate from the CA. SetUp runs after the members are
// built, so the CA file exists when the environment names it.
class AlertPosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the surrounding environment could otherwise take the posts meant for
    // loopback.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    ::setenv("SSL_CERT_FILE", ca_.cert().c_str(), 1);
    ::setenv("SSL_CERT_DIR", "", 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  // The https form uses the name localhost because the certificate was issued for that name; the
  // plain form needs no name and uses the address.
  std::string url(bool tls, const std::string& path = "/hook") const {
    return (tls ? "https://localhost:" + std::to_string(https_.port()) : "http://127.0.0.1:" + std::to_string(http_.port())) + path;
  }
  std::filesystem::path dir_ = testsupport::scratch_dir("agent-alerts");
  peers::TestCa ca_{dir_, "alerts-ca"};
  // Declared before the two peers, whose handlers capture this and read it: it is built before
  // them and destroyed after them.
  Receiver rx_;
  peers::HttpsPeer https_{ca_.issue("alerts", {"localhost"}), [this](const peers::HttpRequest&) { return rx_.get(); }};
  peers::HttpsPeer http_{[this](const peers::HttpRequest&) { return rx_.get(); }};
};

// Any status the receiver sends counts as a successful post, so 302, 429 and 503 arrive as results
// and not as errors.
TEST_F(AlertPosts, EveryStatusIsAResultWithItsRetryAfter) {
  struct Case {
    const char* name;
    peers::HttpAnswer answer;
    long status;
    std::optional<uint64_t> retry;
  };
  // The 503 case shows that Retry-After is read for more than 429: "+5" becomes 5. A date in the
  // header leaves the field unset but does not spoil the result.
  const std::vector<Case> cases = {
      {"200", status(200), 200, std::nullopt},
      {"302 not followed", status(302, {{"Location", "/elsewhere"}}), 302, std::nullopt},
      {"429 with Retry-After", status(429, {{"Retry-After", "120"}}), 429, 120},
      {"429 without Retry-After", status(429), 429, std::nullopt},
      {"429 with a date", status(429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), 429, std::nullopt},
      {"503", status(503, {{"Retry-After", "+5"}}), 503, 5},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      rx_.set(c.answer);
      auto& peer = tls ? https_ : http_;
      // Drops the requests of the previous case, so the count of one below speaks for this post
      // alone.
      peer.clear();
      const std::string body = R"({"topic":"t","title":"Test alert from Quenvel"})";
      auto r = alerts::post({url(tls), {{"Content-Type", "application/json"}, {"Authorization", "Bearer tk_secret"}}, body}, 5s);
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->status, c.status) << c.name;
      EXPECT_EQ(r->retry_after, c.retry) << c.name;
      auto got = peer.requests();
      ASSERT_EQ(got.size(), 1u) << c.name << (tls ? " over https" : " over http");  // no second request to the Location
      EXPECT_EQ(got[0].method, "POST");
      EXPECT_EQ(got[0].target, "/hook");
      EXPECT_EQ(got[0].body, body);
      EXPECT_EQ(got[0].headers["authorization"], "Bearer tk_secret");
      EXPECT_EQ(got[0].headers["content-type"], "application/json");
      EXPECT_EQ(got[0].headers["user-agent"], http_client::user_agent());
    }
  }
}

TEST_F(AlertPosts, FailuresHaveTheirThreeTexts) {
  peers::HttpAnswer silent;
  // The receiver leaves the request without an answer, so the one-second limit has to end this
  // post.
  silent.hang = true;
  rx_.set(silent);
  auto slow = alerts::post({url(true), {}, "{}"}, 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "The alert timed out");

  // Finds a port that refuses connections: the zeroed address asks the kernel for any free port,
  // getsockname reads which one it gave, and closing the socket leaves it without a listener. The
  // port stays in network byte order until ntohs turns it round for the URL.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);  // nobody listens there now
  auto refused = alerts::post({"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {}, "{}"}, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Couldn't connect to the alert service");

  // A certificate from a CA this computer does not trust is no answer.
  peers::TestCa other(dir_ / "other", "stranger-ca");
  // The certificate carries the right name, so its issuer is the only reason to refuse it. The
  // empty request list at the end shows that the handshake failed before the post was sent.
  peers::HttpsPeer stranger(other.issue("stranger", {"localhost"}), [](const peers::HttpRequest&) { return status(200); });
  auto untrusted = alerts::post({"https://localhost:" + std::to_string(stranger.port()) + "/", {}, "{}"}, 5s);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "The alert couldn't be sent");
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(AlertPosts, TheTokenNeverReachesTheLog) {
  std::ostringstream seen;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(seen);
  auto logger = spdlog::default_logger();
  // A copy, not a reference: the logger's own list is overwritten on the next line and has to be
  // put back later.
  const auto sinks = logger->sinks();
  logger->sinks() = {sink};  // the test's own output stays quiet
  const auto level = logger->level();
  // Trace level lets even the most detailed lines through to the stream, so the search for the
  // token covers everything the logger can write.
  logger->set_level(spdlog::level::trace);
  spdlog::set_level(spdlog::level::trace);
  rx_.set(status(200));
  auto r = alerts::post({url(true), {{"authorization", "Bearer tk_never_logged"}}, "{}"}, 5s);
  // Everything is restored before the first ASSERT. A failing ASSERT returns from the test at
  // once, and the shared logger would then keep a sink that writes to the destroyed stream.
  logger->set_level(level);
  spdlog::set_level(level);
  logger->sinks() = sinks;
  ASSERT_TRUE(r) << r.error();
  // Gives the next check its meaning: in an empty log the token would be missing too.
  EXPECT_NE(seen.str().find("[http]"), std::string::npos);  // the client did log the exchange
  EXPECT_EQ(seen.str().find("tk_never_logged"), std::string::npos) << seen.str();
}

// The command: its checks answer before any post, and a post answers {status, retryAfter}.
TEST_F(AlertPosts, TheCommandAnswersStatusAndRetryAfter) {
  agenttest::Agents a("agent-alerts-command");
  rx_.set(status(429, {{"Retry-After", "30"}}));
  // Headers travel as an array of [name, value] pairs, not as an object.
  auto r = a.call("agent_alert_post", {{"url", url(false)}, {"headers", json::array({json::array({"Content-Type", "application/json"})})}, {"body", "{}"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":429,"retryAfter":30})");
  rx_.set(status(200));
  r = a.call("agent_alert_post", {{"url", url(false)}, {"headers", json::array()}, {"body", "{}"}});
  // Without the header the key is still there and holds null.
  EXPECT_EQ(r.body, R"({"status":200,"retryAfter":null})");
  r = a.call("agent_alert_post", {{"url", url(false)}, {"headers", json::array({json::array({"X-Token", "1"})})}, {"body", "{}"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body), "Header X-Token is not allowed");
  // A bare string where a pair is expected is refused with 400 as well.
  r = a.call("agent_alert_post", {{"url", url(false)}, {"headers", json::array({"Content-Type"})}, {"body", "{}"}});
  EXPECT_EQ(r.status, 400);
}

}  // namespace
