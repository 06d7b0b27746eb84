// Uploads fed in pieces through the real bridge (raw request bodies, as the page sends them) on
// the three back ends: a built-in and an OpenSSH-engine session of a real sshd on a loopback
// address that does not read as this computer, and a session of this computer.
#include <unistd.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "transfers/transfers.hpp"

using nlohmann::json;
using testsupport::ServedCore;
using namespace std::chrono_literals;

namespace {

using peers::kSshdAddress;
// Size of a full piece. The large upload is two of these and a tail of 1000 bytes, 4195304 bytes
// in all.
constexpr size_t kPiece = 2097152;

using peers::sh_out;

using testsupport::eventually;

// The same seed gives the same bytes in every run, and the different seeds make a swapped, lost or
// repeated piece change the hash of the whole file.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// One sshd and one gate serve the suite; each test gets its own core with the sessions `cb`
// (built-in engine), `co` (OpenSSH engine) and `cl` (this computer). The helpers return reply
// bodies unparsed, so the tests compare JSON text: `null` for success, a bare number for an
// offset, a quoted string for an error.
class ChunkUploads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new peers::Sshd("transfer-chunks", std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp");
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    // The OpenSSH write script waits at a gate, so a test can put a file in its way.
    gate_ = new peers::SshGate("cat > ");
  }
  static void TearDownTestSuite() {
    delete client_;
    delete sshd_;
    delete gate_;
  }

  void SetUp() override {
    core_ = std::make_unique<ServedCore>("transfer-chunks");
    std::filesystem::create_directories(core_->home() / ".ssh");
    // Written before the sessions are opened, since they check the daemon's key against this file
    // in the core's home.
    peers::write_file(core_->home() / ".ssh" / "known_hosts",
                      std::string("[") + kSshdAddress + "]:" + std::to_string(sshd_->port()) + " " + sshd_->host_key_line() + "\n");
    for (auto [id, backend] : {std::pair{"cb", "builtin"}, std::pair{"co", "openssh"}}) {
      auto r = core_->call("create_ssh_session", json{{"sessionId", id}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                                      {"username", "root"}, {"privateKey", sshd_->client_key()},
                                                      {"cols", 80}, {"rows", 24}, {"backend", backend}}
                                                     .dump());
      ASSERT_EQ(r.status, 200) << r.body;
    }
    auto r = core_->call("create_ssh_session", R"({"sessionId":"cl","host":"localhost","port":22,"username":"",)"
                                               R"("startupCommand":"/bin/sh"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void TearDown() override {
    // Closing comes before the stop, and the core has to end with status 0 even after a test that
    // left an upload unfinished.
    for (auto id : {"cb", "co", "cl"}) core_->call("close_terminal_session", json{{"sessionId", id}}.dump());
    EXPECT_EQ(core_->terminate(), 0);
  }

  // On success the body is the offset to continue from, which can be lower than the `offset` asked
  // for. The caller has to send its bytes from the answered position.
  std::string begin(const std::string& id, const std::string& sid, const std::string& path, bool overwrite,
                    uint64_t offset) {
    return core_->call("transfer_chunk_begin", json{{"id", id}, {"sessionId", sid}, {"remotePath", path},
                                                    {"overwrite", overwrite}, {"offset", offset}}
                                                   .dump())
        .body;
  }
  // Posts straight to the address instead of going through `call`, so a test can leave out the id
  // header or send another content type. The token is always included, so the replies come from
  // the command and not from the login check.
  testsupport::HttpReply raw(const std::vector<std::string>& extra, const std::string& body,
                             const std::string& type = "application/octet-stream") {
    std::vector<std::string> headers{"Authorization: Bearer " + core_->token(), "Content-Type: " + type};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return testsupport::http("POST", core_->origin() + "/ipc/transfer_chunk_write", headers, body);
  }
  std::string write(const std::string& id, const std::string& bytes) { return raw({"x-transfer-id: " + id}, bytes).body; }
  // Without a value `mtime` is sent as an explicit null, so the key is present either way.
  std::string end(const std::string& id, std::optional<uint64_t> mtime) {
    return core_->call("transfer_chunk_end", json{{"id", id}, {"mtime", mtime ? json(*mtime) : json(nullptr)}}.dump()).body;
  }
  std::string abort(const std::string& id, bool remove) {
    return core_->call("transfer_chunk_abort", json{{"id", id}, {"removePartial", remove}}.dump()).body;
  }
  // The OpenSSH write children of the core still running.
  std::string writers() const {
    // `-P` limits the search to direct children of the core and `-f` matches the whole command
    // line. Empty output means that no writer is left.
    return peers::sh("pgrep -P " + std::to_string(core_->pid()) + " -f 'cat > '").output;
  }
  static std::string quoted(const std::string& s) { return json(s).dump(); }

  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline peers::SshGate* gate_;
  std::unique_ptr<ServedCore> core_;
};

}  // namespace

TEST_F(ChunkUploads, PiecesResumeRefusalsAndAbortsOnEveryBackEnd) {
  // `none` is an empty piece sent between full ones: it has to be answered like the others, add no
  // bytes and not end the upload.
  const std::string a = random_bytes(kPiece, 1), b = random_bytes(kPiece, 2), tail = random_bytes(1000, 3), none;
  for (auto [sid, ossh] : {std::pair{std::string("cb"), false}, std::pair{std::string("co"), true},
                           std::pair{std::string("cl"), false}}) {
    SCOPED_TRACE(sid);
    const auto dir = testsupport::scratch_dir("chunks-" + sid);
    const std::string d = dir.string(), id = "xfer-" + sid;
    // What an unfinished upload has written: its own partial beside the target, on every back end.
    const auto written = [&](const std::string& target) { return transfers::remote_partial(target); };

    const std::string big = d + "/big.bin";
    ASSERT_EQ(begin(id, sid, big, false, 0), "0");
    for (const auto* piece : {&a, &b, &none, &tail}) EXPECT_EQ(write(id, *piece), "null");
    ASSERT_EQ(end(id, 1700000000), "null");
    peers::write_file(dir / "expected", a + b + tail);
    // Reading through `<` keeps the file name out of the output of `sha256sum`, so the two lines
    // are equal exactly when the digests are.
    EXPECT_EQ(sh_out("sha256sum < " + peers::q(big)), sh_out("sha256sum < " + peers::q(d + "/expected")));
    // The time given to `end` reaches the file on two back ends. The OpenSSH engine leaves it
    // unset, and the test pins that difference.
    EXPECT_EQ(sh_out("stat -c %Y " + peers::q(big)) == "1700000000", !ossh);
    // A finished upload gives up its id, so late pieces and a second `end` are refused instead of
    // touching the finished file.
    EXPECT_EQ(write(id, "x"), quoted("This upload is no longer running"));
    EXPECT_EQ(end(id, std::nullopt), quoted("This upload is no longer running"));

    // Resumed over a 3-byte partial: continued at byte 3 (from 0 on the OpenSSH engine).
    const std::string part = d + "/part";
    peers::write_file(written(part), "abc", 0644);
    // The page asks for offset 5 but the partial holds 3 bytes, so the answer is 3, and `de` then
    // completes `abcde`. The OpenSSH engine starts over, which leaves just `de`.
    ASSERT_EQ(begin(id, sid, part, false, 5), ossh ? "0" : "3");
    EXPECT_EQ(write(id, "de"), "null");
    EXPECT_EQ(end(id, std::nullopt), "null");
    EXPECT_EQ(peers::read_file(part), ossh ? "de" : "abcde");

    // Refusals register nothing: the abort the page sends after them finds nothing to delete.
    EXPECT_EQ(begin(id, sid, part, false, 0), quoted("EEXIST: " + part + " already exists"));
    // Overwrite is on here, and a folder is still refused.
    EXPECT_EQ(begin(id, sid, d, true, 0), quoted(d + " is a folder"));
    EXPECT_EQ(abort(id, true), "null");
    EXPECT_TRUE(std::filesystem::exists(part));

    // Aborts, once the bytes are on the disk: kept, or removed.
    for (bool remove : {false, true}) {
      const std::string target = d + (remove ? "/gone" : "/kept");
      ASSERT_EQ(begin(id, sid, target, true, 0), "0");
      EXPECT_EQ(write(id, "xyz"), "null");
      // The answer to a write can come before the bytes are on the disk, so the test waits for
      // them. Otherwise the abort could run first and there would be no partial to keep or remove.
      EXPECT_TRUE(eventually([&] { return peers::read_file(written(target)) == "xyz"; }));
      EXPECT_EQ(abort(id, remove), "null");
      EXPECT_EQ(std::filesystem::exists(written(target)), !remove);
      EXPECT_EQ(writers(), "") << "no write child outlives its upload";
    }

    // A repeated begin replaces the older upload and deletes nothing of it.
    ASSERT_EQ(begin(id, sid, d + "/first", true, 0), "0");
    ASSERT_EQ(begin(id, sid, d + "/second", true, 0), "0");
    EXPECT_EQ(write(id, "2"), "null");
    EXPECT_EQ(end(id, std::nullopt), "null");
    EXPECT_EQ(peers::read_file(d + "/second"), "2");
    // The partial of the replaced upload is checked only here; for the OpenSSH engine the test
    // makes no claim about it.
    if (!ossh) {
      EXPECT_TRUE(std::filesystem::exists(written(d + "/first")));
    }
    EXPECT_EQ(writers(), "");
  }
}

TEST_F(ChunkUploads, TheOpenSshScriptsOwnRefusalReachesThePageAndKeepsTheFile) {
  const auto dir = testsupport::scratch_dir("chunks-refusal");
  const std::string racy = (dir / "racy").string();
  // Shut before `begin`, so the write script is held before its own check while the file is put in
  // its way.
  gate_->shut();
  ASSERT_EQ(begin("xr", "co", racy, false, 0), "0");
  peers::write_file(racy, "mine", 0644);  // after the look-up, before the script's own check
  gate_->open();
  const std::string refusal = quoted("EEXIST: " + racy + " already exists");
  auto wrote = write("xr", "new");
  // Two orders are possible. If the piece is accepted before the script's refusal arrives, `end`
  // reports it. If the refusal comes first, the write reports it, and later calls only say that
  // the upload is closed. Both have to be allowed, or the test would depend on timing.
  if (wrote == "null") {
    EXPECT_EQ(end("xr", std::nullopt), refusal);
  } else {
    EXPECT_EQ(wrote, refusal);
    EXPECT_EQ(write("xr", "more"), quoted(racy + ": the upload is closed"));
    EXPECT_EQ(end("xr", std::nullopt), quoted(racy + ": the upload is closed"));
  }
  // Even an abort that asks for removal has to spare the file, which this upload never wrote.
  EXPECT_EQ(abort("xr", true), "null");
  EXPECT_EQ(peers::read_file(racy), "mine");
}

TEST_F(ChunkUploads, HeadersBodiesAndUnknownIds) {
  EXPECT_EQ(raw({}, "x").body, quoted("Missing transfer id"));
  // An id with a character outside ASCII counts as missing. The two lines after it show the order
  // of checks: the id first, then the content type.
  EXPECT_EQ(raw({"x-transfer-id: t\xC3\xA9"}, "x").body, quoted("Missing transfer id"));
  EXPECT_EQ(raw({}, "{}", "application/json").body, quoted("Missing transfer id"));
  EXPECT_EQ(raw({"x-transfer-id: t1"}, "{}", "application/json").body, quoted("Expected raw bytes"));
  EXPECT_EQ(write("nobody", "x"), quoted("This upload is no longer running"));
  EXPECT_EQ(end("nobody", 1), quoted("This upload is no longer running"));
  // Aborting an unknown id succeeds, unlike write and end, so the page can send it after any
  // failure.
  EXPECT_EQ(abort("nobody", true), "null");
  EXPECT_EQ(begin("t", "nosession", "/x", false, 0), quoted("Session is not connected"));
  // Pause, cancel and forget also accept an id that is not running, since a transfer may end just
  // before the page's request arrives.
  for (const auto* c : {R"(["transfer_pause",{"id":"none","paused":true}])", R"(["transfer_cancel",{"id":"none"}])",
                        R"(["transfer_forget",{"id":"none"}])"}) {
    auto call = json::parse(c);
    auto r = core_->call(call[0], call[1].dump());
    EXPECT_EQ(r.status, 200) << c;
    EXPECT_EQ(r.body, "null") << c;
  }
  // Here the `paused` argument is missing, which makes the request itself bad: status 400, where
  // an unknown id with complete arguments gets 200.
  EXPECT_EQ(core_->call("transfer_pause", R"({"id":"x"})").status, 400);
}
