#pragma once
// The shell's updater: asks the configured endpoint for the update manifest, downloads the
// package with progress, checks its minisign signature against the built-in key and installs it
// in place. The endpoint and the key are build settings; nothing read at run time changes them.
// Updates and downloaded packages are the core's own records, named to the page by opaque
// handles that are forgotten once installed, or an hour after they were made.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/manifest.hpp"
#include "update/package.hpp"

namespace shell { class App; }

namespace update {

inline constexpr std::chrono::hours kHandleLife{1};
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{30'000};
inline constexpr const char* kNoKey = "This build of Quenvel has no update key, so it can't check for updates.";

struct Settings {
  std::string endpoint;
  std::string pubkey;  // Base64 of a minisign public-key file; empty in a build without one
  bool require_signed_version = true;
  std::string running_version;
  std::filesystem::path program;  // the running executable
};

struct Offer {
  std::string version, date, notes, handle;
};

struct ProgressSink {
  std::function<void(std::optional<uint64_t>)> started;
  std::function<void(std::size_t)> chunk;
  std::function<void()> finished;
};

class Updater {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Updater(Settings s, std::function<Clock::time_point()> now = Clock::now);

  // Blocking steps, for the blocking pool. Nothing when the server has nothing newer.
  std::expected<std::optional<Offer>, std::string> check(std::chrono::milliseconds timeout);
  // The handle of the downloaded, verified bytes.
  std::expected<std::string, std::string> download(const std::string& update, const ProgressSink& progress);
  std::expected<Installed, std::string> install(const std::string& update, const std::string& bytes);

  // The last install, which the restart starts and commits or rolls back.
  std::optional<Installed> installed() const;

 private:
  struct Pending {
    Release release;
    Clock::time_point made;
  };
  struct Bytes {
    std::string update;  // the handle it was downloaded for
    std::string data;
    Clock::time_point made;
  };
  void prune();  // under m_
  std::string new_handle();

  Settings s_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex m_;
  std::map<std::string, Pending> updates_;
  std::map<std::string, Bytes> bytes_;
  std::optional<Installed> installed_;
};

// Registers the updater's commands ("plugin:updater|..."), answered for the main window only.
// The updater lives as long as the program; its last install is what the restart runs.
// Refused when the endpoint is not HTTPS.
std::expected<std::shared_ptr<Updater>, std::string> register_updater(shell::App& app, Settings s);

// The updater registered in this process, if any.
std::shared_ptr<Updater> registered_updater();

}  // namespace update
