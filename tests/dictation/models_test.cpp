// Speech model downloads against a model host on loopback: an HTTPS server with a test CA's
// certificate for huggingface.co and its storage host, behind a CONNECT proxy. The model host
// answers as the real one does, with a redirect to the storage host, which honours Range. The
// tests pass a model table of their own whose digest is the generated file's.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <future>
#include <mutex>
#include <random>

#include "dictation/models.hpp"
#include "dictation/speech_peers.hpp"
#include "peers/https_peer.hpp"
#include "peers/tools.hpp"
#include <nlohmann/json.hpp>
#include "support/event_log.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace models = dictation::models;

namespace {

// The redirect sends clients here, and the test certificate must name this host as well as
// huggingface.co, or the second TLS connection would fail its name check.
constexpr std::string_view kStorageHost = "cas-bridge.xethub.hf.co";
// The one target the model host redirects. It has to equal the path of the base URL in run() plus
// the table's file name, since any other target gets a 404.
const std::string kModelPath = "/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin";

// Computed with OpenSSL directly, so it checks models::sha256_file independently. Each byte gives
// its high half first, so 0xe3 becomes "e3" and the result is 64 lower-case characters.
std::string hex_sha256(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : md) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The fixed seed gives the same bytes on every run. Bytes without a repeating pattern make a
// resume at the wrong offset show up in the comparison with the whole file.
std::string model_bytes(std::size_t n) {
  std::mt19937 gen(87);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// How the storage host answers a request for the file.
enum class Storage { ranges, whole, short_by_one, one_too_many, not_found, hold_half };

// Plays both hosts with one HTTPS server: the proxy carries each CONNECT to it, and answer() tells
// the hosts apart by the Host header. A test may change the behaviour between downloads through
// storage() and hang().
class ModelHost {
 public:
  explicit ModelHost(const fs::path& dir, std::string file)
      : file_(std::move(file)),
        ca_(dir, "model-ca"),
        https_(ca_.issue("models", {"huggingface.co", std::string(kStorageHost)}),
               [this](const peers::HttpRequest& r) { return answer(r); }),
        proxy_(https_.port()) {}

  // For the process that downloads: its HTTPS goes through the proxy and it trusts the test CA.
  // Both spellings of each proxy variable are set, so none inherited from the shell can send a
  // request around the proxy.
  std::vector<std::string> env() const {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    return {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=", "all_proxy=", "ALL_PROXY=",
            "SSL_CERT_FILE=" + ca_.cert().string(), "SSL_CERT_DIR="};
  }
  // Applies from the next request on; an answer already given keeps its form.
  void storage(Storage s) {
    std::lock_guard lk(m_);
    storage_ = s;
  }
  // Silences both hosts, as answer() looks at this before the Host header. Nothing turns it off
  // again, so a test does this last.
  void hang() {
    std::lock_guard lk(m_);
    hang_ = true;
  }
  std::vector<peers::HttpRequest> requests() const { return https_.requests(); }
  std::vector<std::string> hosts() const { return proxy_.hosts(); }

 private:
  // Builds the answer to one request. The lock is held throughout, so a request sees one setting
  // from start to end even if the test changes it meanwhile.
  peers::HttpAnswer answer(const peers::HttpRequest& r) {
    std::lock_guard lk(m_);
    peers::HttpAnswer a;
    a.content_type = "application/octet-stream";
    if (hang_) {
      a.hang = true;
      return a;
    }
    // Header names are looked up in lower case. The storage setting plays no part in this branch,
    // so the failures it selects come after the redirect.
    if (r.headers.at("host") == "huggingface.co") {
      if (r.target != kModelPath) return {404, "Entry not found", "text/plain"};
      a.status = 302;
      a.headers = {{"Location", "https://" + std::string(kStorageHost) + "/xet/ggml-base.en.bin?sig=87"}};
      return a;
    }
    std::size_t from = 0;
    // "bytes=100000-" loses its first six characters and stoull stops at the dash, which leaves
    // 100000. With Storage::whole the header is ignored and from stays 0, so the answer is the
    // full file without a 206.
    if (auto range = r.headers.find("range"); range != r.headers.end() && storage_ != Storage::whole)
      from = std::stoull(range->second.substr(6));
    switch (storage_) {
      case Storage::not_found:
        return {404, "", "text/plain"};
      case Storage::short_by_one:
        // From offset 0 the 300,000 byte file gives 299,999 bytes. The offset must lie below the
        // file's size, because the subtraction is unsigned.
        a.body = file_.substr(from, file_.size() - from - 1);
        break;
      case Storage::one_too_many:
        a.body = file_.substr(from) + "x";
        break;
      case Storage::hold_half:
        // Announces 300,000 bytes, sends 150,000 and keeps the connection open, so the client goes
        // on waiting instead of seeing an early end. It always sends the first half, so it suits
        // only downloads that start without a ".part" file.
        a.body = file_.substr(0, file_.size() / 2);
        a.content_length = file_.size();
        a.hold = true;
        break;
      default:
        // An offset equal to the size is already past the last byte: 300,000 for this file gives
        // 416.
        if (from >= file_.size()) return {416, "", "text/plain"};
        a.body = file_.substr(from);
    }
    // Only a request for a later part is answered as partial. For offset 100,000 the header reads
    // "bytes 100000-299999/300000"; the two wrong-length modes send the same header, so only the
    // body betrays them.
    if (from > 0) {
      a.status = 206;
      a.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(file_.size() - 1) + "/" +
                                         std::to_string(file_.size())}};
    }
    return a;
  }

  // The order of the members matters. The certificate comes from ca_ and the proxy needs the port
  // of https_, so they are built in that order; the file, the lock and the settings come before
  // the server whose handler uses them, and are destroyed after it.
  std::string file_;
  std::mutex m_;
  Storage storage_ = Storage::ranges;
  bool hang_ = false;
  peers::TestCa ca_;
  peers::HttpsPeer https_;
  peers::ConnectProxy proxy_;
};

// The progress calls of the latest run: entry i of seen holds the bytes done and the total, entry
// i of at the test clock's time for that call.
struct Reports {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::vector<std::chrono::steady_clock::time_point> at;
};

// Runs models::download on a generated file of 300,000 bytes in a scratch folder. Each test sets
// up its ModelHost and then the environment pointing to it before calling run().
class ModelDownload : public ::testing::Test {
 protected:
  // Size and digest are those of the generated file, so an intact download passes both checks. The
  // model folder is not created here: the first download has to make it.
  void SetUp() override {
    dir_ = testsupport::scratch_dir("models");
    folder_ = dir_ / "data" / "whisper-models";
    info_ = {"base.en", "ggml-base.en.bin", file_.size(), true, digest_};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Gives true when the model was installed, false when the download was cancelled and a message
  // when it failed. Tests that expect success use value_or(false), which treats a cancel and an
  // error alike.
  std::expected<bool, std::string> run(const models::ModelInfo& m, http_client::Limits limits = models::download_limits(),
                                       std::chrono::milliseconds step = std::chrono::milliseconds(0),
                                       std::function<void(std::uint64_t)> on_report = {}) {
    // A new client for each run, so no connection is carried over from an earlier one and the
    // limits can differ.
    auto client = models::download_client(limits);
    EXPECT_TRUE(client) << client.error();
    reports_ = {};
    models::Source source;
    source.base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    // Time moves by step at each reading and not with the real clock, so the spacing of reports
    // doesn't depend on the machine's speed. The callback reads the same shared value without
    // moving it, which stamps a report with the downloader's latest reading.
    source.now = [t, step] { return *t += step; };
    return models::download(*client, folder_, m, cancel_, [&, t](std::uint64_t done, std::uint64_t total) {
      reports_.seen.emplace_back(done, total);
      reports_.at.push_back(*t);
      if (on_report) on_report(done);
    }, source);
  }
  std::string part() const { return peers::read_file(models::part_path(folder_, info_)); }

  const std::string file_ = model_bytes(300'000);
  // Must stay below file_, as members are initialised in the order of their declaration.
  const std::string digest_ = hex_sha256(file_);
  fs::path dir_, folder_;
  models::ModelInfo info_;
  // run() doesn't reset this, so a test that cancels has to clear it before its next download.
  std::atomic<bool> cancel_{false};
  Reports reports_;
};

TEST_F(ModelDownload, FollowsTheRedirectResumesAndInstallsAfterTheDigest) {
  ModelHost host(dir_ / "peer", file_);
  testsupport::Environment env(host.env());

  auto fresh = run(info_);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(*fresh);
  EXPECT_TRUE(models::is_installed(folder_, info_));
  EXPECT_EQ(peers::read_file(models::model_path(folder_, info_)), file_);
  EXPECT_FALSE(fs::exists(models::part_path(folder_, info_)));
  EXPECT_EQ(host.hosts(), (std::vector<std::string>{"huggingface.co:443", std::string(kStorageHost) + ":443"}));
  auto seen = host.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, kModelPath);
  EXPECT_EQ(seen[1].target, "/xet/ggml-base.en.bin?sig=87");
  // Both requests are checked, the redirected one too: a fresh download asks for no range, and
  // neither host is sent credentials.
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.at("user-agent"), "Quenvel/0.2.16");
    EXPECT_FALSE(r.headers.contains("range"));
    EXPECT_FALSE(r.headers.contains("authorization"));
  }
  // A still clock: the report at the answer's head and the one at its end.
  EXPECT_EQ(reports_.seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 300'000}, {300'000, 300'000}}));

  // A third of the file is there: Range goes to both hosts and the rest is appended.
  fs::remove(models::model_path(folder_, info_));
  peers::write_file(models::part_path(folder_, info_), file_.substr(0, 100'000));
  ASSERT_TRUE(run(info_).value_or(false));
  EXPECT_EQ(peers::read_file(models::model_path(folder_, info_)), file_);
  seen = host.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].headers.at("range"), "bytes=100000-");
  EXPECT_EQ(seen[3].headers.at("range"), "bytes=100000-");
  // The first report counts the bytes already on disk, so a resumed download starts at 100,000 and
  // not at zero.
  EXPECT_EQ(reports_.seen.front(), std::make_pair(std::uint64_t{100'000}, std::uint64_t{300'000}));

  // A complete ".part" is checked and moved without a request; a larger one is dropped first.
  fs::rename(models::model_path(folder_, info_), models::part_path(folder_, info_));
  // The request count stays at 4, which shows that the installed file came from the ".part" alone.
  ASSERT_TRUE(run(info_).value_or(false));
  EXPECT_EQ(host.requests().size(), 4u);
  EXPECT_TRUE(models::is_installed(folder_, info_));
  fs::remove(models::model_path(folder_, info_));
  // 300,004 bytes against the table's 300,000 can't be the start of this file. The two new
  // requests bring the count to 6, and the last one has no Range.
  peers::write_file(models::part_path(folder_, info_), file_ + "more");
  ASSERT_TRUE(run(info_).value_or(false));
  seen = host.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_FALSE(seen[5].headers.contains("range"));

  // A server that ignores Range sends the whole file: it replaces the partial one.
  fs::remove(models::model_path(folder_, info_));
  // The filler differs from the real start of the file. Had the answer been appended, the result
  // would be 350,000 bytes beginning with "z"; the first report of 0 shows that the old bytes
  // aren't counted either.
  peers::write_file(models::part_path(folder_, info_), std::string(50'000, 'z'));
  host.storage(Storage::whole);
  ASSERT_TRUE(run(info_).value_or(false));
  EXPECT_EQ(peers::read_file(models::model_path(folder_, info_)), file_);
  EXPECT_EQ(reports_.seen.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{300'000}));
}

// Each row sets up the disk, the table and the server's behaviour, then checks the exact message
// and what is left. Only the short download keeps its ".part", since a later Range request can
// complete it. The row with one byte too many resumes at 1,000 and receives 299,001 bytes, which
// makes 300,001.
TEST_F(ModelDownload, EveryFailureSaysWhatHappenedAndKeepsOnlyWhatCanResume) {
  ModelHost host(dir_ / "peer", file_);
  testsupport::Environment env(host.env());
  const std::string later = ". Try again later";
  struct Case {
    std::string name;
    Storage storage;
    std::optional<std::size_t> before;  // the ".part" file's length before
    std::uint64_t size;                 // the table's
    std::string digest;                 // the table's
    std::string error;
    std::optional<std::uint64_t> after;  // none: no ".part" file after
  } cases[] = {
      // A table size above the file's asks for a range past its end.
      {"416 drops the partial file", Storage::ranges, file_.size(), file_.size() + 10, digest_,
       "The download couldn't be resumed. Try again", std::nullopt},
      {"404 from the storage host", Storage::not_found, std::nullopt, file_.size(), digest_,
       "The model server answered 404 Not Found" + later, std::nullopt},
      {"one byte short", Storage::short_by_one, std::nullopt, file_.size(), digest_,
       "The download stopped early. Download again to resume", file_.size() - 1},
      {"one byte too many", Storage::one_too_many, 1000, file_.size(), digest_,
       "The download was larger than expected and was discarded", std::nullopt},
      {"another file", Storage::ranges, std::nullopt, file_.size(), std::string(64, 'a'),
       "The downloaded model didn't match its checksum and was deleted. Try again", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a partial file left by the one before can't turn
    // its request into a resume.
    fs::remove_all(folder_);
    models::ModelInfo m = info_;
    m.size = c.size;
    m.sha256 = c.digest;
    if (c.before) {
      fs::create_directories(folder_);
      peers::write_file(models::part_path(folder_, m), file_.substr(0, *c.before));
    }
    host.storage(c.storage);
    auto r = run(m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(models::part_path(folder_, m)), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(models::partial_bytes(folder_, m), *c.after) << c.name;
    }
    EXPECT_FALSE(fs::exists(models::model_path(folder_, m))) << c.name;
  }

  // The model host itself refuses the path.
  models::ModelInfo missing = info_;
  // This name leads to a path other than kModelPath, so the 404 comes before any redirect.
  missing.file = "ggml-missing.bin";
  auto gone = run(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The model server answered 404 Not Found" + later);

  // A row this build has no digest for is refused before any request.
  const std::size_t asked = host.requests().size();
  models::ModelInfo unchecked = info_;
  unchecked.sha256 = "";
  auto refused = run(unchecked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This build can't check the base.en speech model, so it can't be downloaded");
  EXPECT_EQ(host.requests().size(), asked);
}

TEST_F(ModelDownload, StallsRefusalsAndCancels) {
  ModelHost host(dir_ / "peer", file_);
  {
    // Nothing listens on this port, so the connection to the proxy is refused. The message still
    // names huggingface.co, the host the user knows. The block ends this environment before the
    // working one is set.
    const int closed = peers::free_port();
    testsupport::Environment refused({"https_proxy=http://127.0.0.1:" + std::to_string(closed),
                                      "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(closed)});
    auto r = run(info_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn't reach huggingface.co. Check your connection and try again");
  }
  testsupport::Environment env(host.env());

  // The head and half the body, then nothing: the cancel set at the last block's report is
  // seen while nothing arrives, and the half stays for a resume.
  host.storage(Storage::hold_half);
  // Every clock reading moves 200 ms, beyond the 150 ms between reports, so the report at 150,000
  // bytes isn't held back. That is all the server sends, so the flag is set just as the stall
  // begins. Once set it stays set, and the result is false, not an error.
  auto stopped = run(info_, models::download_limits(), std::chrono::milliseconds(200),
                     [this](std::uint64_t done) { cancel_ = cancel_ || done >= 150'000; });
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(models::partial_bytes(folder_, info_), 150'000u);
  EXPECT_EQ(part(), file_.substr(0, 150'000));

  // The same stall with a short read limit.
  cancel_ = false;
  // The half left by the cancelled run would make the next request ask for bytes from 150,000, and
  // hold_half would answer with the first half again.
  fs::remove_all(folder_);
  http_client::Limits quick = models::download_limits();
  // Replaces the usual 60 seconds, so the two timeouts below take about a second each.
  quick.read = std::chrono::seconds(1);
  auto stalled = run(info_, quick);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "The model download timed out. Check your connection and try again");

  // A server that never answers.
  fs::remove_all(folder_);
  // Here not even the redirect arrives, so the read limit has to cover the wait for the head as
  // well as the body.
  host.hang();
  auto silent = run(info_, quick);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "The model download timed out. Check your connection and try again");
  // The normal limits are checked by value, because the timeouts above ran with a shortened one.
  EXPECT_EQ(models::download_limits().connect, std::chrono::seconds(20));
  EXPECT_EQ(models::download_limits().read, std::chrono::seconds(60));
  EXPECT_EQ(models::download_limits().total, std::chrono::milliseconds(0));
}

TEST_F(ModelDownload, ProgressAtMostEvery150Milliseconds) {
  ModelHost host(dir_ / "peer", file_);
  testsupport::Environment env(host.env());
  // Each clock reading adds 50 ms, so at least three readings must pass between two reports that
  // keep the 150 ms.
  ASSERT_TRUE(run(info_, models::download_limits(), std::chrono::milliseconds(50)).value_or(false));
  // With fewer than three reports the loop below would have nothing to compare.
  ASSERT_GE(reports_.seen.size(), 3u);
  EXPECT_EQ(reports_.seen.front().first, 0u);
  EXPECT_EQ(reports_.seen.back().first, 300'000u);
  // The last report is left out: it marks the end of the download and may follow the one before it
  // sooner. Writing i + 1 on the left avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < reports_.at.size(); ++i) {
    EXPECT_GE(reports_.at[i] - reports_.at[i - 1], std::chrono::milliseconds(150)) << i;
    EXPECT_GT(reports_.seen[i].first, reports_.seen[i - 1].first) << i;
  }
}

using testsupport::dictation_error;

// The commands in the real core with the build's own table: base.en's digest is the real
// file's, so a download here can only be cut short.
TEST_F(ModelDownload, CommandsListRefuseCancelAndDelete) {
  ModelHost host(dir_ / "peer", file_);
  // The model can't be completed from this host, which keeps the download open for as long as the
  // test needs.
  host.storage(Storage::hold_half);
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // The proxy settings go to the core and not to the test's own environment, since the core makes
  // the downloads.
  testsupport::ServedCore core(home, {}, host.env());
  // Connected before any download starts, so the first progress event can't be missed.
  testsupport::EventsClient events(core.origin(), core.token());

  auto listed = core.call("dictation_models");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The first row is compared as text up to its closing brace, which fixes the names and order of
  // its keys as well as the values.
  EXPECT_EQ(listed.body.substr(0, listed.body.find('}') + 1),
            R"([{"id":"tiny.en","file":"ggml-tiny.en.bin","size":77704715,"englishOnly":true,"installed":false,)"
            R"("partialBytes":0,"downloading":false})");
  const auto rows = nlohmann::json::parse(listed.body);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4]["id"], "small");
  EXPECT_EQ(rows[4]["englishOnly"], false);

  const struct {
    std::string command, args, body;
  } refusals[] = {
      {"dictation_model_download", R"({"id":"large"})", dictation_error("no_model", "Unknown speech model large")},
      {"dictation_model_delete", R"({"id":"large"})", dictation_error("no_model", "Unknown speech model large")},
  };
  for (const auto& r : refusals) {
    auto answer = core.call(r.command, r.args);
    EXPECT_EQ(answer.status, 400) << r.args;
    EXPECT_EQ(answer.body, r.body) << r.args;
  }
  // An unknown id is refused before the network is used.
  EXPECT_TRUE(host.requests().empty());

  // Half the body comes, then nothing: the download runs until dictation_release.
  auto pending = std::async(std::launch::async, [&] {
    // The command answers only when its download ends, so it runs on a second thread while this
    // one sends the others. If a check below ends the test early, the future's destructor still
    // waits for this call.
    return core.call("dictation_model_download", R"({"id":"base.en"})", std::chrono::seconds(60));
  });
  // The first progress event proves that the download is under way; without this wait the second
  // request could arrive first and not be refused as busy.
  ASSERT_TRUE(events.log().wait_for([](const std::vector<testsupport::Event>& all) {
    for (const auto& e : all)
      if (e.name == "dictation-model-progress") return true;
    return false;
  }));
  for (const auto& e : events.log().snapshot()) {
    if (e.name != "dictation-model-progress") continue;
    // Only the first event has a fixed content. Its total is the table's size, although the server
    // announced just 300,000 bytes.
    EXPECT_EQ(e.payload, nlohmann::json::parse(R"({"id":"base.en","downloaded":0,"total":147964211})"));
    break;
  }
  auto busy = core.call("dictation_model_download", R"({"id":"base.en"})");
  EXPECT_EQ(busy.body, dictation_error("busy", "This model is already downloading"));
  // base.en is the second row of the table. Each use asks the core again, so the values are
  // current.
  auto row = [&] { return nlohmann::json::parse(core.call("dictation_models").body)[1]; };
  EXPECT_EQ(row()["downloading"], true);
  // The half on disk, as the list reports it.
  for (auto r = row(); r["partialBytes"] != 150'000; r = row())
    ASSERT_LT(r["partialBytes"].get<std::uint64_t>(), 150'000u);

  // Releasing also stops a running download, and the waiting command then answers 200 with false:
  // a cancel is not a failure.
  EXPECT_EQ(core.call("dictation_release").status, 200);
  auto cancelled = pending.get();
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "false");
  EXPECT_EQ(row()["downloading"], false);
  EXPECT_EQ(row()["partialBytes"], 150'000);
  // One connection to each host in all: the request refused as busy opened none.
  EXPECT_EQ(host.hosts(), (std::vector<std::string>{"huggingface.co:443", std::string(kStorageHost) + ":443"}));

  // Deleting takes the partial file; a model never fetched deletes fine; cancel never fails.
  EXPECT_EQ(core.call("dictation_model_delete", R"({"id":"base.en"})").body, "null");
  EXPECT_EQ(row()["partialBytes"], 0);
  EXPECT_EQ(core.call("dictation_model_delete", R"({"id":"small"})").body, "null");
  EXPECT_EQ(core.call("dictation_model_cancel", R"({"id":"tiny.en"})").body, "null");
}

TEST(Models, TableFilesAndDigest) {
  const auto rows = models::table();
  // Has to hold before the loop, which uses the row number to index the five expected entries.
  ASSERT_EQ(rows.size(), 5u);
  const std::tuple<std::string_view, std::string_view, std::uint64_t, bool> want[] = {
      {"tiny.en", "ggml-tiny.en.bin", 77'704'715, true},  {"base.en", "ggml-base.en.bin", 147'964'211, true},
      {"small.en", "ggml-small.en.bin", 487'614'201, true}, {"base", "ggml-base.bin", 147'951'465, false},
      {"small", "ggml-small.bin", 487'601'967, false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::tuple(rows[i].id, rows[i].file, rows[i].size, rows[i].english_only), want[i]);
    // An empty digest is allowed here and marks a row that download() refuses; a digest that is
    // present must have the full 64 characters.
    EXPECT_TRUE(rows[i].sha256.empty() || rows[i].sha256.size() == 64) << rows[i].id;
  }
  // The result points into the table itself and is not a copy. The comparison of ids is
  // case-sensitive, and an unknown id gives null.
  EXPECT_EQ(models::find("base.en"), &rows[1]);
  EXPECT_EQ(models::find("Base.en"), nullptr);
  EXPECT_EQ(models::base_url(), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
  EXPECT_EQ(models::url(rows[0]), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");
  // Scheme, port and path are all dropped, which leaves the name shown in error messages.
  EXPECT_EQ(models::host_of("https://models.example:8443/x"), "models.example");

  const fs::path dir = testsupport::scratch_dir("digest");
  // Over two blocks of 1 MiB, so the reads are joined into one digest.
  const std::string bytes = model_bytes((2u << 20) + 17);
  peers::write_file(dir / "m.bin", bytes);
  EXPECT_EQ(models::sha256_file(dir / "m.bin").value_or(""), hex_sha256(bytes));
  // An empty file still has a digest, while a file that can't be read gives an error.
  peers::write_file(dir / "empty.bin", "");
  EXPECT_EQ(models::sha256_file(dir / "empty.bin").value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(models::sha256_file(dir / "none.bin"));

  // Installed means the table's exact size.
  models::ModelInfo m{"x", "x.bin", 4, true, ""};
  // Three bytes against the four in the table. The row has no digest, and is_installed doesn't
  // need one.
  peers::write_file(dir / "x.bin", "abc");
  EXPECT_FALSE(models::is_installed(dir, m));
  peers::write_file(dir / "x.bin", "abcd");
  EXPECT_TRUE(models::is_installed(dir, m));
  // A missing ".part" file counts as zero bytes, even with the model itself installed.
  EXPECT_EQ(models::partial_bytes(dir, m), 0u);
  ASSERT_TRUE(models::remove(dir, m));
  EXPECT_TRUE(models::remove(dir, m)) << "a model that is not there deletes fine";
  EXPECT_EQ(models::status_text(302), "302 Found");
  // A code without a known reason phrase is shown as the bare number.
  EXPECT_EQ(models::status_text(599), "599");
  fs::remove_all(dir);
}

}  // namespace
