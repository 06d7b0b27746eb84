// Folder comparison and mirror deletion through a session's transfer endpoint.
#include "transfers/folder_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include <openssl/evp.h>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "files/local_fs.hpp"
#include "base/local_path.hpp"
#include "files/remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using transfers::Endpoint;
using json = nlohmann::ordered_json;

namespace folder_sync {

// Compares a folder on this computer with one on a session's side, and deletes listed items on
// either side. A comparison checks both roots, walks both trees, merges the walks into one entry
// per relative path, may then correct same-size file pairs by SHA-256, and last turns whatever the
// walks missed into conflicts; that order matters, because the hash step can overwrite a state.
// Deletion first refuses protected roots, then works through the outermost paths and collects
// errors item by item. Disk work goes to the blocking pool, while the coroutines wait for it and
// for the session. The two commands at the end wrap these coroutines and send their results as
// JSON.
const std::string_view kChecksumScript =
    R"~(cd -- "$(expand "$1")" || exit 3; shift; if command -v sha256sum >/dev/null 2>&1; then sha256sum -- "$@"; elif command -v shasum >/dev/null 2>&1; then shasum -a 256 -- "$@"; else exit 127; fi)~";

namespace {

constexpr size_t kLocalPiece = 1 << 20;
constexpr size_t kRemotePiece = 256 << 10;
// Applies to each batch of up to kHashBatch files, not to the whole hashing run.
constexpr auto kScriptLimit = std::chrono::seconds(600);
constexpr const char* kProtected = "Refusing to delete inside ";
constexpr const char* kProtectedTail = ". Choose a subfolder to sync.";

// The step runs on another thread, so the lambdas given here capture copies, or refer to locals of
// a coroutine that stays suspended until the step is done.
template <class F>
auto blocking(shell::App& app, F step) {
  return shell::run_blocking(app.runtime().blocking(), std::move(step));
}

SideInfo side_of(const sftp::WalkEntry& e) { return {e.is_dir, e.size, e.mtime}; }

// Expects at least one side to be present. A file facing a folder is a conflict, and two folders
// are the same whatever their times. Files of equal size whose times differ by at most 2 count as
// the same: 100 against 102 is Same, 103 against 100 is LocalNewer. With unequal sizes, a gap of
// at most 2 gives Different, since neither side is clearly newer. A missing time counts as 0, so
// the side that has a real time normally looks newer.
CompareState state_of(const std::optional<SideInfo>& l, const std::optional<SideInfo>& r) {
  if (!l) return CompareState::RemoteOnly;
  if (!r) return CompareState::LocalOnly;
  if (l->is_directory != r->is_directory) return CompareState::Conflict;
  if (l->is_directory) return CompareState::Same;
  const uint64_t lt = l->mtime.value_or(0), rt = r->mtime.value_or(0);
  const uint64_t diff = lt > rt ? lt - rt : rt - lt;
  if (l->size == r->size && diff < 3) return CompareState::Same;
  if (lt > rt + 2) return CompareState::LocalNewer;
  if (rt > lt + 2) return CompareState::RemoteNewer;
  return CompareState::Different;
}

// Only files of equal size are worth hashing: different sizes already prove different contents.
bool is_candidate(const CompareEntry& e) {
  return e.local && e.remote && !e.local->is_directory && !e.remote->is_directory && e.local->size == e.remote->size;
}

// Owns one OpenSSL digest context, so copying is forbidden: two owners would free it twice. An
// object serves for one digest: update any number of times, then hex_digest once, which finalises
// the context.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return text::hex(std::string_view(reinterpret_cast<const char*>(out), n));
  }

 private:
  EVP_MD_CTX* ctx_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads the whole file over SFTP and hashes it piece by piece, so memory use does not grow with
// the file. Gives no digest when opening or any read fails.
asio::awaitable<std::optional<std::string>> hash_sftp_file(std::shared_ptr<sftp::Client> client, std::string path) {
  auto opening = client->open(path, sftp::kOpenRead);
  auto handle = co_await std::move(opening);
  if (!handle) co_return std::nullopt;
  std::optional<std::string> digest;
  {
    // This scope ends the reader's life before the handle it reads from is closed.
    Sha256 sha;
    sftp::Reader reader(client, *handle);
    for (;;) {
      auto reading = reader.read(kRemotePiece);
      auto piece = co_await std::move(reading);
      // A failed read leaves the digest unset, so the hash of a half-read file is never returned;
      // the handle is still closed below.
      if (!piece) break;
      // An empty piece marks the end of the file. An empty file gets here on the first read and
      // yields the digest of no bytes.
      if (piece->empty()) {
        digest = sha.hex_digest();
        break;
      }
      sha.update(*piece);
    }
  }
  auto closing = client->close_handle(*handle);
  (void)co_await std::move(closing);
  co_return digest;
}

// Tries the checksum script on the server first, since that moves only digests, and then reads
// over SFTP each file the script gave no digest for. A file that fails both ways is simply absent
// from the result, which apply_hashes counts as unread. The session must not be an OpenSSH one
// here; compare turns those away before calling.
asio::awaitable<Digests> hash_remote(const Endpoint& ep, const std::string& root,
                                     const std::vector<std::string>& candidates) {
  if (std::holds_alternative<Endpoint::Local>(ep.side)) {
    try {
      auto job = blocking(*ep.app, [root, candidates] { return hash_local_all(root, candidates); });
      co_return co_await std::move(job);
    } catch (const std::exception&) {
      // A failure of the whole job becomes an empty result, so the comparison still succeeds and
      // its note reports the files as unread.
      co_return Digests{};
    }
  }
  const auto& s = std::get<Endpoint::Sftp>(ep.side);
  Digests out;
  bool usable = true;
  // Batches keep the command line bounded: with kHashBatch at 100, 250 candidates run as 0-99,
  // 100-199 and 200-249.
  for (size_t at = 0; usable && at < candidates.size(); at += kHashBatch) {
    // The script enters the root and shifts it away, so the tools print the same relative paths
    // they were given, and these match the candidates as keys.
    std::vector<std::string> args{root};
    const size_t end = std::min(candidates.size(), at + kHashBatch);
    args.insert(args.end(), candidates.begin() + static_cast<std::ptrdiff_t>(at),
                candidates.begin() + static_cast<std::ptrdiff_t>(end));
    auto running = s.session->exec(ssh::remote_sh(kChecksumScript, args), kScriptLimit);
    auto ran = co_await std::move(running);
    // 127 is the script's own exit when neither checksum tool exists, so further batches would be
    // pointless. Digests from earlier batches are kept. Other exit statuses do not stop the loop,
    // because one unreadable file makes the tool fail although it printed the remaining digests.
    if (!ran || ran->exit_status == 127u) {
      usable = false;
      break;
    }
    for (auto& [rel, digest] : parse_hash_output(text::lossy_utf8(ran->out))) out[rel] = digest;
  }
  for (const auto& rel : candidates) {
    if (out.contains(rel)) continue;
    auto path = local_fs::rel_to_remote(root, rel);
    if (!path) continue;
    auto hashing = hash_sftp_file(s.sftp, *path);
    if (auto digest = co_await std::move(hashing)) out[rel] = *digest;
  }
  co_return out;
}

std::string refused_inside(const std::string& path) { return kProtected + path + kProtectedTail; }

}  // namespace

std::string_view state_text(CompareState s) {
  // Indexed by the enum's value, so the order here must follow CompareState exactly.
  static constexpr std::string_view kTexts[] = {"same",         "local-only", "remote-only", "local-newer",
                                                "remote-newer", "different",  "conflict"};
  return kTexts[static_cast<size_t>(s)];
}

void to_json(json& j, const SideInfo& s) {
  j = json::object();
  j["isDirectory"] = s.is_directory;
  j["size"] = s.size;
  // An unknown time is sent as null, not left out, so the key is present in each record.
  j["mtime"] = s.mtime ? json(*s.mtime) : json(nullptr);
}
void to_json(json& j, const CompareEntry& e) {
  j = json::object();
  j["rel"] = e.rel;
  j["local"] = e.local ? json(*e.local) : json(nullptr);
  j["remote"] = e.remote ? json(*e.remote) : json(nullptr);
  j["state"] = state_text(e.state);
}
void to_json(json& j, const CompareResult& r) {
  j = json::object();
  j["localRoot"] = r.local_root;
  j["remoteRoot"] = r.remote_root;
  j["entries"] = r.entries;
  j["checksumNote"] = r.checksum_note ? json(*r.checksum_note) : json(nullptr);
  // Only a partial view says what it missed.
  if (!r.missed_local.empty()) j["missedLocal"] = r.missed_local;
  if (!r.missed_remote.empty()) j["missedRemote"] = r.missed_remote;
}
void to_json(json& j, const DeleteSummary& d) {
  j = json::object();
  j["deleted"] = d.deleted;
  j["errors"] = d.errors;
}

// Each path gets a slot for both sides, and a side that did not list it stays empty, which
// state_of reads as one-sided. The ordered map supplies the bytewise order.
std::vector<CompareEntry> compare_entries(const std::vector<sftp::WalkEntry>& local,
                                          const std::vector<sftp::WalkEntry>& remote) {
  std::map<std::string, std::pair<std::optional<SideInfo>, std::optional<SideInfo>>> merged;
  for (const auto& e : local) merged[e.rel].first = side_of(e);
  for (const auto& e : remote) merged[e.rel].second = side_of(e);
  std::vector<CompareEntry> out;
  out.reserve(merged.size());
  for (auto& [rel, sides] : merged) out.push_back({rel, sides.first, sides.second, state_of(sides.first, sides.second)});
  return out;
}

// Must run after apply_hashes, which would set a conflict back to Same when the digests match.
void mark_missed(std::vector<CompareEntry>& entries, const std::vector<std::string>& local_missed,
                 const std::vector<std::string>& remote_missed) {
  auto at_or_below = [](const std::string& rel, const std::string& top) {
    // The slash test keeps siblings apart: "a/b" is below "a", but "ab" is not.
    return rel == top || (rel.size() > top.size() && rel.starts_with(top) && rel[top.size()] == '/');
  };
  for (auto& e : entries) {
    for (const auto* missed : {&local_missed, &remote_missed}) {
      for (const auto& m : *missed) {
        const bool one_sided = e.state == CompareState::LocalOnly || e.state == CompareState::RemoteOnly;
        // The second test looks upwards: if "d/x" was missed and folder "d" exists on one side
        // only, "d" becomes a conflict, since copying or deleting it whole would touch "d/x". A
        // folder present on both sides keeps its state.
        if (at_or_below(e.rel, m) || (one_sided && at_or_below(m, e.rel))) e.state = CompareState::Conflict;
      }
    }
  }
}

// Equal digests make a pair Same even if its times differ. Unequal digests change only a pair that
// had passed as Same; LocalNewer and RemoteNewer stay, because they already say which side to
// prefer. Pairs lacking a digest keep the state that size and time gave them.
uint64_t apply_hashes(std::vector<CompareEntry>& entries, const Digests& local, const Digests& remote) {
  uint64_t unread = 0;
  for (auto& e : entries) {
    if (!is_candidate(e)) continue;
    auto l = local.find(e.rel), r = remote.find(e.rel);
    if (l == local.end() || r == remote.end()) {
      ++unread;
      continue;
    }
    if (l->second == r->second) e.state = CompareState::Same;
    else if (e.state == CompareState::Same) e.state = CompareState::Different;
  }
  return unread;
}

std::optional<std::string> checksum_note(uint64_t unread) {
  if (unread == 0) return std::nullopt;
  return "Couldn't read " + std::to_string(unread) + " file" + (unread == 1 ? "" : "s") + " to compare contents";
}

// A usable line is 64 hex digits, a space, a space or an asterisk, and then the name from position
// 66 on, which may itself contain spaces. Lines of any other shape, such as messages, are skipped
// without an error.
Digests parse_hash_output(std::string_view out) {
  Digests digests;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // With 66 characters or fewer there is no name. A leading backslash means the tool escaped
    // characters in the name, so it would not match the real path; hash_remote then reads that
    // file over SFTP.
    if (line.size() <= 66 || line[0] == '\\') continue;
    if ((static_cast<unsigned char>(line[64]) & 0xC0) == 0x80) continue;
    if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    if (!std::all_of(line.begin(), line.begin() + 64, is_hex)) continue;
    std::string digest(line.substr(0, 64));
    // Lower case on both sides lets apply_hashes compare digests as plain strings.
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
    digests[std::string(line.substr(66))] = std::move(digest);
  }
  return digests;
}


std::optional<std::string> hash_local_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 sha;
  std::string buf(kLocalPiece, '\0');
  std::optional<std::string> digest;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      digest = sha.hex_digest();
      break;
    }
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest;
}

// Paths that cannot be mapped below the root and files that cannot be read are left out, not
// reported here; the caller notices the missing keys.
Digests hash_local_all(const std::string& root, const std::vector<std::string>& rels) {
  Digests out;
  for (const auto& rel : rels) {
    auto path = local_fs::rel_to_local(root, rel);
    if (!path) continue;
    if (auto digest = hash_local_file(*path)) out[rel] = std::move(*digest);
  }
  return out;
}

// Sorting puts a folder before everything inside it, so one pass is enough.
std::vector<std::string> outermost(std::vector<std::string> rels) {
  std::sort(rels.begin(), rels.end());
  rels.erase(std::unique(rels.begin(), rels.end()), rels.end());
  std::vector<std::string> kept;
  for (auto& r : rels) {
    // Checking just the last kept path would miss cases: "a", "a-b", "a/c" sort in this order
    // because '-' comes before '/', so "a/c" must still be tested against "a".
    const bool inside = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return r.size() > k.size() && r.starts_with(k) && r[k.size()] == '/';
    });
    if (!inside) kept.push_back(std::move(r));
  }
  return kept;
}

// Any failure before the hashing step ends the comparison with one error sentence, and the cheap
// checks come before the two walks. Hashing problems do not fail it; they show up in
// checksum_note.
asio::awaitable<std::expected<CompareResult, std::string>> compare(shell::App& app, std::string session_id,
                                                                   std::string local_root, std::string remote_root,
                                                                   bool checksum) {
  if (auto ok = local_path::ensure_local("local folder", local_root); !ok) co_return std::unexpected(ok.error());
  auto opening = Endpoint::open(app, session_id);
  auto ep = co_await std::move(opening);
  if (!ep) co_return std::unexpected(ep.error());
  if (ep->is_openssh()) co_return std::unexpected(std::string(transfers::kFolderRefusal));

  const std::string local = remote_fs::resolve_local(local_root);
  auto checking = blocking(app, [local] { return local_fs::existing_dir(local).has_value(); });
  if (!co_await std::move(checking)) co_return std::unexpected(text::lossy_utf8(local) + " is not a folder on this computer");

  const std::string remote = ep->resolve(remote_root);
  auto stating = ep->stat(remote);
  auto st = co_await std::move(stating);
  if (!st) co_return std::unexpected(st.error());
  // The outer result reports a failed query, the inner one whether the path exists, so a missing
  // folder gets its own message.
  if (!*st) co_return std::unexpected(remote + ": No such file or directory");
  if (!(*st)->is_directory) co_return std::unexpected(remote + " is not a folder");

  auto walking_local = blocking(app, [local] { return local_fs::walk_local(local); });
  auto local_walk = co_await std::move(walking_local);
  if (!local_walk) co_return std::unexpected(local_walk.error());
  auto walking_remote = ep->walk(remote);
  auto remote_walk = co_await std::move(walking_remote);
  if (!remote_walk) co_return std::unexpected(remote_walk.error());

  CompareResult result{text::lossy_utf8(local), remote, compare_entries(local_walk->entries, remote_walk->entries), {},
                       local_walk->missed, remote_walk->missed};
  if (checksum) {
    std::vector<std::string> candidates;
    for (const auto& e : result.entries)
      if (is_candidate(e)) candidates.push_back(e.rel);
    auto hashing_local = blocking(app, [local, candidates] { return hash_local_all(local, candidates); });
    const Digests local_digests = co_await std::move(hashing_local);
    auto hashing_remote = hash_remote(*ep, remote, candidates);
    const Digests remote_digests = co_await std::move(hashing_remote);
    result.checksum_note = checksum_note(apply_hashes(result.entries, local_digests, remote_digests));
  }
  mark_missed(result.entries, result.missed_local, result.missed_remote);
  co_return result;
}

// A bad root, side or session fails the whole call before anything is deleted. After that, an item
// that cannot be deleted adds its message to errors and the loop moves on, so a successful result
// may still carry errors.
asio::awaitable<std::expected<DeleteSummary, std::string>> delete_items(shell::App& app, std::string session_id,
                                                                        std::string side, std::string root,
                                                                        std::vector<std::string> rels) {
  // The trimmed copy serves this test only; the root is used below as it was given.
  const auto trimmed = text::trim(root);
  if (trimmed.empty() || trimmed == "~")
    co_return std::unexpected(std::string("Refusing to delete from an empty or home folder root"));
  // Items inside a listed folder are dropped, so they are neither tried nor counted separately:
  // "a" and "a/b" make one deletion.
  const auto kept = outermost(std::move(rels));
  DeleteSummary summary;
  // Holds a reference to summary, also when copied into the pool job below. That works because
  // this coroutine's frame keeps summary alive while it waits for the job.
  auto note = [&summary](const local_fs::Done& done) {
    if (done) ++summary.deleted;
    else summary.errors.push_back(done.error());
  };

  if (side == "local") {
    if (auto ok = local_path::ensure_local("local folder", root); !ok) co_return std::unexpected(ok.error());
    const std::string resolved = remote_fs::resolve_local(root);
    if (remote_fs::is_protected_local(resolved)) co_return std::unexpected(refused_inside(text::lossy_utf8(resolved)));
    auto job = blocking(app, [resolved, kept, note]() mutable {
      for (const auto& rel : kept) {
        auto path = local_fs::rel_to_local(resolved, rel);
        note(path ? local_fs::delete_local(*path) : local_fs::Done(std::unexpected(path.error())));
      }
    });
    co_await std::move(job);
    co_return summary;
  }
  if (side != "remote") co_return std::unexpected(std::string("Unknown side"));

  auto opening = Endpoint::open(app, session_id);
  auto ep = co_await std::move(opening);
  if (!ep) co_return std::unexpected(ep.error());
  const std::string resolved = ep->resolve(root);
  // Starts as refused, so a kind of session that neither branch recognises cannot have anything
  // deleted.
  bool protected_root = true;
  // The resolved path is compared, so another spelling of the home folder that resolves to it is
  // caught as well, which the text test at the top cannot do.
  if (auto* s = std::get_if<Endpoint::Sftp>(&ep->side)) protected_root = resolved == "/" || resolved == sftp::normalize(s->home);
  else if (std::holds_alternative<Endpoint::Local>(ep->side)) protected_root = remote_fs::is_protected_local(resolved);
  if (protected_root) co_return std::unexpected(refused_inside(resolved));

  for (const auto& rel : kept) {
    auto path = local_fs::rel_to_remote(resolved, rel);
    if (!path) {
      summary.errors.push_back(path.error());
      continue;
    }
    if (auto* s = std::get_if<Endpoint::Sftp>(&ep->side)) {
      auto deleting = sftp::delete_path(s->session, *path);
      note(co_await std::move(deleting));
      continue;
    }
    // Caught per item, so an exception costs one entry in errors and the remaining paths are still
    // handled.
    try {
      auto job = blocking(app, [p = *path] { return local_fs::delete_local(p); });
      note(co_await std::move(job));
    } catch (const std::exception& e) {
      summary.errors.push_back(std::string("Task failed: ") + e.what());
    }
  }
  co_return summary;
}

namespace {

// The strings in fields() are the argument names the page sends; each is tied to the member it
// fills.
struct CompareArgs {
  std::string session_id, local_root, remote_root;
  bool checksum = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &CompareArgs::session_id), shell::arg("localRoot", &CompareArgs::local_root),
                      shell::arg("remoteRoot", &CompareArgs::remote_root), shell::arg("checksum", &CompareArgs::checksum)};
  }
};
struct DeleteArgs {
  std::string session_id, side, root;
  std::vector<std::string> rels;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &DeleteArgs::session_id), shell::arg("side", &DeleteArgs::side),
                      shell::arg("root", &DeleteArgs::root), shell::arg("rels", &DeleteArgs::rels)};
  }
};

// Written out here, so that the keys keep their order.
template <class T>
asio::awaitable<shell::CommandResult> answered(std::shared_ptr<shell::Responder> responder, asio::awaitable<std::expected<T, std::string>> work) {
  auto done = co_await std::move(work);
  if (!done) co_return shell::command_error(done.error());
  // Local names need not be valid UTF-8, and dump would throw on bad bytes by default; the replace
  // handler writes U+FFFD instead. The answer goes out here as finished text, so the null returned
  // below carries no data.
  responder->answer_json_text(json(*done).dump(-1, ' ', false, json::error_handler_t::replace));
  co_return nullptr;
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<CompareArgs>("sync_compare", [](shell::CommandCall& c, CompareArgs& a) {
    // The coroutine takes its strings by value, so it owns copies and does not depend on the
    // argument record after this call returns.
    return answered(c.responder, compare(c.app, a.session_id, a.local_root, a.remote_root, a.checksum));
  });
  r.async<DeleteArgs>("sync_delete", [](shell::CommandCall& c, DeleteArgs& a) {
    return answered(c.responder, delete_items(c.app, a.session_id, a.side, a.root, a.rels));
  });
}

}  // namespace folder_sync
