// The updater library against an HTTPS update server on loopback (a test CA, a CONNECT proxy in
// front of the real host name): manifests, versions, addresses, limits and downloads.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "update/fetch.hpp"
#include "update/fixtures.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace updatetest;
using peers::HttpAnswer;

namespace {

const std::string kEndpoint = "https://" + kHost + "/updates/latest.json";
const std::string kPackageUrl = "https://" + kHost + "/pkg/quenvel-0.2.17.tar.gz";

// Both knobs matter to the tests: an empty `pubkey` makes `check` answer `kNoKey`, and `running`
// is the version a manifest has to beat before anything is offered.
update::Settings settings(const std::string& pubkey, const std::string& running = "0.2.16") {
  update::Settings s;
  s.endpoint = kEndpoint;
  s.pubkey = pubkey;
  s.running_version = running;
  s.program = "/nonexistent/bin/quenvel";
  return s;
}

HttpAnswer redirect(int status, const std::string& location) {
  HttpAnswer a{status, "", "text/plain"};
  a.headers = {{"Location", location}};
  return a;
}

// The order of the fields counts. Members are initialised in the order they are declared, and both
// `peers_` and `key_` are built from `dir_`, so `dir_` has to stay first.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : dir_(testsupport::scratch_dir("updater")), peers_(dir_), key_(make_key(dir_, "vendor")) {
    peers_.use_in_this_process();
    package_ = std::string(300'000, 'p');
    write(dir_ / "pkg.tar.gz", package_);
    // `sign` gets the path and not the bytes, so the package must be on disk by now. The signature
    // goes with this content and with version 0.2.17; a test that wants a good download has to
    // offer both.
    signature_ = sign(key_, dir_ / "pkg.tar.gz", "version:0.2.17");
  }
  fs::path dir_;
  UpdatePeers peers_;
  Key key_;
  std::string package_, signature_;
};

}  // namespace

// `check` has three outcomes: an error, success with an empty optional (nothing newer), and
// success with an offer. The rows pin semantic version order: 0.2.10 beats 0.2.9, which a
// comparison as text would reverse, and 0.2.17-rc.1 ranks below 0.2.17. The signature "sig" is no
// real one, yet offers come back, because the signature is only judged in `download`.
TEST_F(UpdaterTest, ManifestTable) {
  struct Case {
    const char* what;
    std::string running;
    HttpAnswer answer;
    std::optional<std::string> offered;  // the version offered
    const char* error = nullptr;         // part of the refusal instead
  } cases[] = {
      {"newer", "0.2.16", {200, manifest("0.2.17", kPackageUrl, "sig")}, "0.2.17"},
      {"equal", "0.2.16", {200, manifest("0.2.16", kPackageUrl, "sig")}, std::nullopt},
      {"older", "0.2.16", {200, manifest("0.2.15", kPackageUrl, "sig")}, std::nullopt},
      {"ten after nine", "0.2.9", {200, manifest("0.2.10", kPackageUrl, "sig")}, "0.2.10"},
      {"nine before ten", "0.2.10", {200, manifest("0.2.9", kPackageUrl, "sig")}, std::nullopt},
      {"pre-release of a newer one", "0.2.16", {200, manifest("0.2.17-beta.1", kPackageUrl, "sig")}, "0.2.17-beta.1"},
      {"pre-release of the running one", "0.2.17", {200, manifest("0.2.17-rc.1", kPackageUrl, "sig")}, std::nullopt},
      {"release after its pre-release", "0.2.17-rc.2", {200, manifest("0.2.17", kPackageUrl, "sig")}, "0.2.17"},
      {"missing platform", "0.2.16", {200, R"({"version":"0.2.17","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})"},
       std::nullopt, "has no package for linux-x86_64"},
      {"http package address", "0.2.16", {200, manifest("0.2.17", "http://" + kHost + "/pkg", "sig")}, std::nullopt, "not HTTPS"},
      {"not a version", "0.2.16", {200, manifest("latest", kPackageUrl, "sig")}, std::nullopt, "is not a semantic version"},
      {"not JSON", "0.2.16", {200, "<html>"}, std::nullopt, "not a JSON object"},
      {"server error", "0.2.16", {503, "busy"}, std::nullopt, "answered 503"},
      {"redirect to http", "0.2.16", redirect(302, "http://" + kHost + "/updates/latest.json"),
       std::nullopt, "not HTTPS, so it was not followed"},
  };
  for (const auto& c : cases) {
    peers_.script({{"/updates/latest.json", c.answer}});
    // The running version is part of the settings, so each row needs an updater of its own.
    update::Updater u(settings(key_.pubkey, c.running));
    auto r = u.check(std::chrono::seconds(20));
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a result that holds a value.
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    // This must be an ASSERT: the lines below dereference the inner optional, which would be empty
    // if the two sides differed.
    ASSERT_EQ(r->has_value(), c.offered.has_value()) << c.what;
    if (c.offered) {
      EXPECT_EQ((*r)->version, *c.offered) << c.what;
      EXPECT_EQ((*r)->handle.size(), 32u);
    }
  }
}

TEST_F(UpdaterTest, RedirectToHttpsIsFollowedAndTheTimeLimitHolds) {
  peers_.script({{"/updates/latest.json", redirect(301, "https://" + kHost + "/moved.json")},
                 {"/moved.json", {200, manifest("0.2.17", kPackageUrl, "sig")}}});
  update::Updater u(settings(key_.pubkey));
  auto r = u.check(std::chrono::seconds(20));
  // The first test is for an error, the second for an empty offer; the message prints "none" for
  // the latter.
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
  // The whole list is compared, so an extra request or another order fails too. It is read before
  // `script` is called again below.
  EXPECT_EQ(peers_.targets(), (std::vector<std::string>{"/updates/latest.json", "/moved.json"}));

  HttpAnswer hang;
  hang.hang = true;
  peers_.script({{"/updates/latest.json", hang}});
  // The limit is 700 ms against an answer that never completes. Matching "timed out" keeps some
  // other failure from passing for the time limit.
  auto late = u.check(std::chrono::milliseconds(700));
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

TEST_F(UpdaterTest, WithoutAKeyOrOverHttpNothingIsFetched) {
  // The server has a newer version ready, so the refusals below cannot come from a lack of
  // anything to offer.
  peers_.script({{"/updates/latest.json", {200, manifest("0.2.17", kPackageUrl, signature_)}}});
  update::Updater none(settings(""));
  auto r = none.check(std::chrono::seconds(20));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), update::kNoKey);
  auto plain = settings(key_.pubkey);
  plain.endpoint = "http://" + kHost + "/updates/latest.json";
  update::Updater http(plain);
  auto h = http.check(std::chrono::seconds(20));
  ASSERT_FALSE(h.has_value());
  EXPECT_NE(h.error().find("only fetched over HTTPS"), std::string::npos) << h.error();
  // Checked after both attempts, so it covers the missing key and the plain HTTP endpoint
  // together: each was refused before any request went out.
  EXPECT_TRUE(peers_.targets().empty());
}

TEST_F(UpdaterTest, DownloadReportsProgressAndChecksTheSignature) {
  std::string tampered = package_;
  // Flips the lowest bit of one byte, 'p' (0x70) to 'q' (0x71). The length stays 300,000, so only
  // the signature can tell the two packages apart.
  tampered[1000] ^= 1;
  HttpAnswer huge{200, "x", "application/gzip"};
  // 600 MiB is 629,145,600 bytes, above the limit of 536,870,912. The body is a single byte, so
  // the refusal has to rest on the announced length.
  huge.content_length = 600u << 20;
  peers_.script({{"/updates/latest.json", {200, manifest("0.2.17", kPackageUrl, signature_)}},
                 {"/pkg/quenvel-0.2.17.tar.gz", {200, package_, "application/gzip"}},
                 {"/pkg/tampered.tar.gz", {200, tampered, "application/gzip"}},
                 {"/pkg/huge.tar.gz", huge}});
  update::Updater u(settings(key_.pubkey));
  auto offer = u.check(std::chrono::seconds(20));
  ASSERT_TRUE(offer && *offer);
  std::optional<uint64_t> announced;
  int starts = 0, finishes = 0;
  std::size_t received = 0;
  // The callbacks write to the locals above by reference. `received` adds up the pieces, so the
  // test does not depend on how the body is split.
  update::ProgressSink sink{[&](std::optional<uint64_t> n) { ++starts, announced = n; },
                            [&](std::size_t n) { received += n; }, [&] { ++finishes; }};
  auto bytes = u.download((*offer)->handle, sink);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(announced, package_.size());
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(finishes, 1);
  // A handle that no `check` gave out is refused.
  EXPECT_FALSE(u.download("0123", {}).has_value());

  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"/pkg/tampered.tar.gz", "signature does not match"}, {"/pkg/huge.tar.gz", "larger than 512 MiB"}}) {
    // The signature is the genuine one for `package_` in both rounds; only the address changes. A
    // fresh `check` is needed each time to get a handle for the new address.
    peers_.script({{"/updates/latest.json", {200, manifest("0.2.17", "https://" + kHost + path, signature_)}},
                   {path, path == "/pkg/huge.tar.gz" ? huge : HttpAnswer{200, tampered, "application/gzip"}}});
    auto o = u.check(std::chrono::seconds(20));
    ASSERT_TRUE(o && *o);
    auto d = u.download((*o)->handle, {});
    ASSERT_FALSE(d.has_value()) << path;
    EXPECT_NE(d.error().find(error), std::string::npos) << d.error();
  }
}

TEST(UpdateHandles, AreForgottenAfterAnHour) {
  const fs::path dir = testsupport::scratch_dir("update-handles");
  UpdatePeers peers(dir);
  peers.use_in_this_process();
  const Key key = make_key(dir, "vendor");
  peers.script({{"/updates/latest.json", {200, manifest("0.2.17", kPackageUrl, "sig")}}});
  auto now = update::Updater::Clock::now();
  // The clock is a lambda that reads `now` by reference, so changing the local moves the updater's
  // time without waiting. `now` is declared before `u` and so outlives it.
  update::Updater u(settings(key.pubkey), [&] { return now; });
  auto offer = u.check(std::chrono::seconds(20));
  ASSERT_TRUE(offer && *offer);
  // Moves to exactly the end of the handle's life, which pins the boundary: at that instant the
  // handle is already gone.
  now += update::kHandleLife;
  auto d = u.download((*offer)->handle, {});
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().find("no longer known"), std::string::npos) << d.error();
}
