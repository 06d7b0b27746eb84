/*
 * Carries an update from the manifest to the installed package in three steps, and offers those
 * steps to the page as commands. check() records a newer release under a random handle, download()
 * takes that handle and records the verified bytes under a second one, and install() needs both.
 * The mutex m_ guards the two record maps and the last install; it is let go during fetching,
 * verifying and unpacking, so each step copies or moves out what it needs first. The commands run
 * these steps on the blocking pool and turn their errors into command errors.
 */
#include "update/updater.hpp"

#include <sodium.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/fatal.hpp"
#include "shell/dispatcher.hpp"
#include "update/fetch.hpp"
#include "update/minisign.hpp"

namespace update {

namespace {

std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Guards the pointer below, which a later registration replaces; callers get their own shared_ptr,
// so the updater they hold stays alive.
std::mutex registered_mutex;
std::shared_ptr<Updater> registered;

}  // namespace

Updater::Updater(Settings s, std::function<Clock::time_point()> now) : s_(std::move(s)), now_(std::move(now)) {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure. It has to run before new_handle() draws random bytes.
  if (sodium_init() < 0) shell::fatal("libsodium could not be set up");
}

// The caller holds m_. A record exactly kHandleLife old is already dropped. The clock is the
// injected now_, so a caller can move time without waiting.
void Updater::prune() {
  const auto now = now_();
  std::erase_if(updates_, [&](const auto& kv) { return now - kv.second.made >= kHandleLife; });
  std::erase_if(bytes_, [&](const auto& kv) { return now - kv.second.made >= kHandleLife; });
}

std::string Updater::new_handle() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // Two hex digits for each of the 16 bytes plus the closing zero: 33 characters, giving a handle
  // of 32.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

std::expected<std::optional<Offer>, std::string> Updater::check(std::chrono::milliseconds timeout) {
  // The key, the endpoint and the running version are checked before the fetch, so a build that
  // could not use the answer sends no request.
  if (s_.pubkey.empty()) return std::unexpected(kNoKey);
  if (!valid_public_key(s_.pubkey))
    return std::unexpected("The update signature can't be checked: this build's public key is not a minisign key");
  if (!is_https(s_.endpoint)) return std::unexpected("Updates are only fetched over HTTPS, not from " + s_.endpoint);
  const auto running = parse_version(s_.running_version);
  if (!running) return std::unexpected("The running version " + s_.running_version + " is not a semantic version");
  FetchLimits limits;
  limits.total = timeout;
  limits.max_bytes = kMaxManifestBytes;
  auto body = fetch(s_.endpoint, limits);
  if (!body) return std::unexpected(body.error());
  auto release = parse_manifest(*body);
  if (!release) return std::unexpected(release.error());
  // Nothing newer is a success with an empty optional, which the check command answers as null; an
  // error stays apart from it. An equal version counts as not newer.
  if (!newer(release->parsed, *running)) return std::optional<Offer>{};
  // Copies the texts out before the release is moved into its record below; the other order would
  // read moved-from strings. The download URL and the signature stay in the record and are not
  // part of the offer.
  Offer o{release->version, release->date, release->notes, new_handle()};
  std::lock_guard lk(m_);
  prune();
  updates_[o.handle] = Pending{std::move(*release), now_()};
  return std::optional<Offer>(std::move(o));
}

std::expected<std::string, std::string> Updater::download(const std::string& update, const ProgressSink& progress) {
  if (s_.pubkey.empty()) return std::unexpected(kNoKey);
  // A copy, so the lock is not held during the fetch; the record itself may be pruned or erased by
  // another call meanwhile.
  Release release;
  {
    std::lock_guard lk(m_);
    prune();
    auto it = updates_.find(update);
    if (it == updates_.end()) return std::unexpected("That update is no longer known; check for updates again");
    release = it->second.release;
  }
  FetchLimits limits;
  limits.max_bytes = kMaxPackageBytes;
  FetchProgress fp{progress.started, progress.chunk};
  auto body = fetch(release.url, limits, fp);
  if (!body) return std::unexpected(body.error());
  // Reported once the bytes have arrived, before they are verified: a bad signature still fails
  // the call after this.
  if (progress.finished) progress.finished();
  std::optional<std::string_view> version;
  if (s_.require_signed_version) version = release.version;
  if (auto ok = verify_package(s_.pubkey, release.signature, as_bytes(*body), version); !ok)
    return std::unexpected(ok.error());
  std::lock_guard lk(m_);
  std::string handle = new_handle();
  // The bytes get their own hour from here, while the update's hour runs from check(). With a
  // check at 0:00 and a download done at 0:50, install() is refused from 1:00 on, because it needs
  // both records.
  bytes_[handle] = Bytes{update, std::move(*body), now_()};
  return handle;
}

std::expected<Installed, std::string> Updater::install(const std::string& update, const std::string& bytes) {
  if (s_.pubkey.empty()) return std::unexpected(kNoKey);
  Release release;
  std::string data;
  {
    std::lock_guard lk(m_);
    prune();
    if (installed_) return std::unexpected("An update is already installed; restart Quenvel to finish it");
    auto u = updates_.find(update);
    auto b = bytes_.find(bytes);
    // The bytes must have been downloaded for this very update, or one release's package would be
    // matched with another's signature and version.
    if (u == updates_.end() || b == bytes_.end() || b->second.update != update)
      return std::unexpected("That update is no longer known; check for updates again");
    release = u->second.release;
    // The bytes handle works once. If a later step fails, the update's record is still there, so
    // the package can be downloaded again without a new check until that record expires.
    data = std::move(b->second.data);
    bytes_.erase(b);
  }
  // Checked again right before it is unpacked: the bytes in hand are the ones that count.
  std::optional<std::string_view> version;
  if (s_.require_signed_version) version = release.version;
  if (auto ok = verify_package(s_.pubkey, release.signature, as_bytes(data), version); !ok)
    return std::unexpected(ok.error());
  auto root = install_root(s_.program);
  if (!root) return std::unexpected(root.error());
  auto done = install_package(*root, as_bytes(data));
  if (!done) return std::unexpected(done.error());
  // Taken again after the unpacking. Once installed_ is set, further installs are refused above,
  // and the restart reads it through installed().
  std::lock_guard lk(m_);
  updates_.erase(update);
  installed_ = *done;
  return *done;
}

std::optional<Installed> Updater::installed() const {
  std::lock_guard lk(m_);
  return installed_;
}

namespace {

struct CheckArgs {
  std::optional<double> timeout;
  static constexpr auto fields() { return std::tuple{shell::arg("timeout", &CheckArgs::timeout)}; }
};
struct DownloadArgs {
  std::string handle, channel;
  static constexpr auto fields() {
    return std::tuple{shell::arg("handle", &DownloadArgs::handle), shell::arg("channel", &DownloadArgs::channel)};
  }
};
struct InstallArgs {
  std::string handle, bytes;
  static constexpr auto fields() {
    return std::tuple{shell::arg("handle", &InstallArgs::handle), shell::arg("bytes", &InstallArgs::bytes)};
  }
};

// The channel becomes part of an event name, so its characters and length are limited: 64 pass, 65
// do not. The cast is needed because isalnum is undefined for negative char values.
bool valid_channel(const std::string& c) {
  if (c.empty() || c.size() > 64) return false;
  for (char ch : c)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
  return true;
}

// Progress goes to the main window as "updater-progress-" + channel.
ProgressSink progress_to(shell::App& app, const std::string& channel) {
  const std::string event = "updater-progress-" + channel;
  ProgressSink p;
  // The sink outlives this function, so the event name is captured by copy. The app is captured by
  // reference and must outlive the download.
  p.started = [&app, event](std::optional<uint64_t> length) {
    nlohmann::json data = nlohmann::json::object();
    // An unknown length leaves contentLength out instead of sending a zero.
    if (length) data["contentLength"] = *length;
    app.emit_to("main", event, {{"event", "Started"}, {"data", data}});
  };
  p.chunk = [&app, event](std::size_t n) {
    app.emit_to("main", event, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  p.finished = [&app, event] { app.emit_to("main", event, {{"event", "Finished"}, {"data", nlohmann::json::object()}}); };
  return p;
}

}  // namespace

std::expected<std::shared_ptr<Updater>, std::string> register_updater(shell::App& app, Settings s) {
  // Refused before anything is stored or any command is added, so a failed registration changes
  // nothing.
  if (!is_https(s.endpoint)) return std::unexpected("the updater's endpoint is not HTTPS: " + s.endpoint);
  auto updater = std::make_shared<Updater>(std::move(s));
  {
    std::lock_guard lk(registered_mutex);
    registered = updater;
  }
  auto& d = app.dispatcher();
  d.add(shell::async_command<CheckArgs>("plugin:updater|check", [updater](shell::CommandCall& c, CheckArgs& a) {
    auto timeout = kDefaultCheckTimeout;
    // Milliseconds, above zero and below one hour. Anything else, NaN included, keeps the default:
    // 1500.7 becomes 1500 ms, while 3600000 falls back to 30 seconds.
    if (a.timeout && *a.timeout > 0 && *a.timeout < 3.6e6)
      timeout = std::chrono::milliseconds(static_cast<long long>(*a.timeout));
    // The job may run after this handler has returned, so it holds copies and its own shared_ptr
    // to the updater, not references to the arguments.
    return shell::run_blocking(c.app.runtime().blocking(), [updater, timeout]() -> shell::CommandResult {
      auto r = updater->check(timeout);
      if (!r) return shell::command_error(r.error());
      if (!*r) return nullptr;
      const auto& o = **r;
      return nlohmann::json{{"version", o.version}, {"date", o.date}, {"notes", o.notes}, {"handle", o.handle}};
    });
  }));
  d.add(shell::async_command<DownloadArgs>("plugin:updater|download", [updater](shell::CommandCall& c, DownloadArgs& a) {
    shell::App* app = &c.app;
    return shell::run_blocking(c.app.runtime().blocking(), [updater, app, handle = a.handle, channel = a.channel]() -> shell::CommandResult {
      if (!valid_channel(channel)) return shell::command_error("The progress channel must be 1 to 64 letters, digits, - or _");
      auto r = updater->download(handle, progress_to(*app, channel));
      if (!r) return shell::command_error(r.error());
      return *r;
    });
  }));
  d.add(shell::async_command<InstallArgs>("plugin:updater|install", [updater](shell::CommandCall& c, InstallArgs& a) {
    return shell::run_blocking(c.app.runtime().blocking(), [updater, handle = a.handle, bytes = a.bytes]() -> shell::CommandResult {
      auto r = updater->install(handle, bytes);
      if (!r) return shell::command_error(r.error());
      return nullptr;
    });
  }));
  d.add(shell::async_command<DownloadArgs>("plugin:updater|download_and_install", [updater](shell::CommandCall& c, DownloadArgs& a) {
    shell::App* app = &c.app;
    // Both steps run in one job, and the bytes handle stays inside it. install() still checks the
    // signature again, as it does for a separate call.
    return shell::run_blocking(c.app.runtime().blocking(), [updater, app, handle = a.handle, channel = a.channel]() -> shell::CommandResult {
      if (!valid_channel(channel)) return shell::command_error("The progress channel must be 1 to 64 letters, digits, - or _");
      auto bytes = updater->download(handle, progress_to(*app, channel));
      if (!bytes) return shell::command_error(bytes.error());
      auto r = updater->install(handle, *bytes);
      if (!r) return shell::command_error(r.error());
      return nullptr;
    });
  }));
  return updater;
}

std::shared_ptr<Updater> registered_updater() {
  std::lock_guard lk(registered_mutex);
  return registered;
}

}  // namespace update
