// The records that let a file stopped by a crash, a kill or a restart continue where its bytes
// are known to be, their weekly sweep, and the digests that tell a partial file is still the one
// a stopped run left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include <openssl/evp.h>

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/session.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;

namespace transfers {

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha256(), nullptr);
  return text::hex(std::string_view(reinterpret_cast<const char*>(out), n));
}

namespace {

// The digest covers at most the last kTailBytes before offset. With a tail of 100, offset 250
// starts at 150 and offset 60 starts at 0; the comparison comes first because the unsigned
// subtraction would wrap.
uint64_t tail_start(uint64_t offset) { return offset > kTailBytes ? offset - kTailBytes : 0; }

nlohmann::json stamp_json(const Stamp& s) {
  nlohmann::json j{{"size", s.size}};
  // An unknown mtime is left out rather than written as 0, so stamp_of gives back an empty
  // optional and not a real-looking time.
  if (s.mtime) j["mtime"] = *s.mtime;
  return j;
}

std::optional<Stamp> stamp_of(const nlohmann::json& j) {
  // Negative and fractional numbers fail is_number_unsigned too. A missing mtime is accepted, but
  // one of the wrong kind rejects the whole stamp.
  if (!j.is_object() || !j.contains("size") || !j["size"].is_number_unsigned()) return std::nullopt;
  Stamp s{j["size"].get<uint64_t>(), std::nullopt};
  if (j.contains("mtime")) {
    if (!j["mtime"].is_number_unsigned()) return std::nullopt;
    s.mtime = j["mtime"].get<uint64_t>();
  }
  return s;
}

std::string text_of(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

std::filesystem::path records_dir(const shell::App& app) { return app.data_dir() / "transfer-resume"; }

// The NUL before each part keeps the boundaries: without it the pairs "ab", "c" and "a", "bc"
// would give one key. Hashing then turns paths of any length into a fixed-length file name with no
// slashes.
std::string record_name(Direction d, const std::string& peer, const std::string& local, const std::string& remote) {
  std::string key = d == Direction::Upload ? "upload" : "download";
  for (const auto* part : {&peer, &local, &remote}) {
    key.push_back('\0');
    key += *part;
  }
  return sha256_hex(key) + ".json";
}

std::optional<ResumeRecord> load_record(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  ResumeRecord r;
  r.id = text_of(j, "id");
  const std::string direction = text_of(j, "direction");
  if (direction != "upload" && direction != "download") return std::nullopt;
  r.direction = direction == "upload" ? Direction::Upload : Direction::Download;
  r.peer = text_of(j, "peer");
  r.local = text_of(j, "local");
  r.remote = text_of(j, "remote");
  r.digest = text_of(j, "digest");
  auto source = j.contains("source") ? stamp_of(j["source"]) : std::nullopt;
  if (!source || !j.contains("offset") || !j["offset"].is_number_unsigned()) return std::nullopt;
  r.source = *source;
  r.offset = j["offset"].get<uint64_t>();
  // Unlike the source stamp, a missing or malformed partial stamp does not reject the record; it
  // stays empty.
  if (j.contains("partial")) r.partial = stamp_of(j["partial"]);
  // A record is only ever read for the file it names.
  if (record_name(r.direction, r.peer, r.local, r.remote) != name) return std::nullopt;
  return r;
}

// Writes a temporary file beside the record and renames it over, so a reader finds either the
// earlier record or the whole new one. Nothing is reported to the caller: on a failed open, write,
// close or rename the earlier record stays in place.
void store_record(const std::filesystem::path& dir, const ResumeRecord& r) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  nlohmann::json j{{"id", r.id},
                   {"direction", r.direction == Direction::Upload ? "upload" : "download"},
                   {"peer", r.peer},
                   {"local", r.local},
                   {"remote", r.remote},
                   {"source", stamp_json(r.source)},
                   {"offset", r.offset},
                   {"digest", r.digest}};
  if (r.partial) j["partial"] = stamp_json(*r.partial);
  const std::string name = record_name(r.direction, r.peer, r.local, r.remote);
  const std::string body = j.dump();
  const auto tmp = dir / ("." + name + ".new");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  // A write may take fewer bytes than asked, so the loop continues with the rest. An interrupted
  // call is repeated; another error or a zero count ends the loop as failed.
  for (std::string_view rest(body); ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    else ok = n < 0 && errno == EINTR;
  }
  // The close stands first so that short-circuiting cannot skip it after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), (dir / name).c_str()) != 0) ::unlink(tmp.c_str());
}

void drop_record(const std::filesystem::path& dir, const std::string& name) { ::unlink((dir / name).c_str()); }

// Empty when the file cannot be opened, is not regular, is shorter than offset or ends while being
// read. A longer file still passes, since only bytes before offset are hashed. The non-blocking
// open keeps a FIFO at this path from hanging the call.
std::optional<std::string> local_tail_digest(const std::string& path, uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  const uint64_t from = tail_start(offset);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= offset) {
    std::string buf(offset - from, '\0');
    size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(from + got));
      if (n > 0) got += static_cast<size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    if (got == buf.size()) out = sha256_hex(buf);
  }
  ::close(fd);
  return out;
}

size_t sweep_records(const std::filesystem::path& dir, const std::vector<std::string>& live,
                     std::filesystem::file_time_type now) {
  const std::set<std::string> known(live.begin(), live.end());
  std::error_code ec;
  size_t gone = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code time_ec;
    const auto written = std::filesystem::last_write_time(entry.path(), time_ec);
    // Age is checked before anything else, so a record written a moment ago by a run not listed in
    // live survives. A write time in the future gives a negative age and is kept as well.
    if (time_ec || now - written < kRecordAge) continue;
    // A record a crash left half-written.
    if (name.starts_with(".") && name.ends_with(".json.new")) ::unlink(entry.path().c_str());
    if (!name.ends_with(".json") || name.starts_with(".")) continue;
    // An old record that cannot be loaded counts as unknown and is removed, but its partial is
    // left, since the path to it cannot be relied on.
    auto r = load_record(dir, name);
    if (r && known.contains(r->id)) continue;
    // The partial a stopped download left on this computer goes with its record, but only
    // while it is still the one the record describes.
    if (r && r->direction == Direction::Download && !r->digest.empty()) {
      const std::string part = local_partial(r->local);
      // An empty digest result never equals the stored string, so a partial that is missing,
      // shortened or changed in its tail is not deleted.
      if (local_tail_digest(part, r->offset) == r->digest) ::unlink(part.c_str());
    }
    drop_record(dir, name);
    ++gone;
  }
  return gone;
}

std::string Endpoint::peer() const {
  if (std::holds_alternative<Local>(side)) return "local";
  if (const auto* o = std::get_if<OpenSsh>(&side))
    return "ssh:" + o->info.user + "@" + o->info.host + ":" + std::to_string(o->info.port);
  // The server's own key tells it apart whatever the road to it.
  const auto& s = std::get<Sftp>(side);
  std::string key;
  if (s.session && s.session->connection() && s.session->connection()->target &&
      s.session->connection()->target->security)
    key = s.session->connection()->target->security->snapshot().host_key_fingerprint;
  return "sftp:" + key;
}

// Hashes the same window as local_tail_digest, so both give the same answer for the same bytes.
// The OpenSSH side has no digest and answers empty, as do a failed open and a file that ends
// before offset.
asio::awaitable<std::optional<std::string>> Endpoint::tail_digest(std::string path, uint64_t offset) const {
  if (std::holds_alternative<Local>(side)) {
    auto job = shell::run_blocking(app->runtime().blocking(), [path, offset] { return local_tail_digest(path, offset); });
    co_return co_await std::move(job);
  }
  const auto* s = std::get_if<Sftp>(&side);
  if (!s) co_return std::nullopt;
  auto client = s->sftp;
  auto opening = client->open(path, sftp::kOpenRead);
  auto handle = co_await std::move(opening);
  if (!handle) co_return std::nullopt;
  std::optional<std::string> out;
  {
    const uint64_t from = tail_start(offset);
    sftp::Reader reader(client, *handle, from);
    std::string bytes;
    while (bytes.size() < offset - from) {
      auto reading = reader.read(static_cast<size_t>(offset - from - bytes.size()));
      auto got = co_await std::move(reading);
      if (!got || got->empty()) break;
      bytes += *got;
    }
    if (bytes.size() == offset - from) out = sha256_hex(bytes);
  }
  auto closing = client->close_handle(*handle);
  (void)co_await std::move(closing);
  co_return out;
}

}  // namespace transfers
