#pragma once
// The speech models the local engine runs: a fixed table of five whisper.cpp model files, kept in
// "whisper-models" under the app data folder, downloaded with resume, progress and cancel, and
// installed only once their SHA-256 digest matches the build's. The digest keeps an altered file
// away from whisper.cpp's loader, which trusts its input; a row without one is never fetched.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "dictation/records.hpp"
#include "tools/http_client.hpp"

namespace dictation::models {

namespace fs = std::filesystem;

struct ModelInfo {
  std::string_view id, file;
  std::uint64_t size = 0;
  bool english_only = false;
  std::string_view sha256;  // 64 lower-case hexadecimal characters; empty: this build can't check it
};

// The build's table, in the order the page lists it, and its model host.
std::span<const ModelInfo> table();
std::string_view base_url();

const ModelInfo* find(std::string_view id, std::span<const ModelInfo> rows = table());

inline constexpr std::string_view kFolder = "whisper-models";
inline constexpr std::uint64_t kDigestBlock = 1u << 20;
inline constexpr std::chrono::milliseconds kProgressEvery{150};
inline constexpr int kRedirects = 5;

// Not created here.
std::expected<fs::path, DictationError> models_dir(const fs::path& data_dir);
fs::path model_path(const fs::path& folder, const ModelInfo& m);
fs::path part_path(const fs::path& folder, const ModelInfo& m);
bool is_installed(const fs::path& folder, const ModelInfo& m);
std::uint64_t partial_bytes(const fs::path& folder, const ModelInfo& m);
ModelStatus status(const fs::path& folder, const ModelInfo& m, bool downloading);

std::string url(const ModelInfo& m, std::string_view base = base_url());
// The host part of a base address: "https://host[:port]/..." gives "host".
std::string host_of(std::string_view base);

// 20 seconds to connect, 60 for the next data, no limit on the whole download.
http_client::Limits download_limits();
std::expected<http_client::Client, std::string> download_client(http_client::Limits limits = download_limits());
std::string network_error(const http_client::Failure& f, std::string_view base = base_url());
// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

std::expected<std::string, std::string> sha256_file(const fs::path& path);

using Progress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Source {
  std::string base = std::string(base_url());
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// true: installed; false: cancelled (the ".part" file stays for a resume); else the error text.
std::expected<bool, std::string> download(http_client::Client& client, const fs::path& folder, const ModelInfo& m,
                                          const std::atomic<bool>& cancel, const Progress& progress,
                                          const Source& source = {});

// Both files go; a missing one is no error.
std::expected<void, DictationError> remove(const fs::path& folder, const ModelInfo& m);

}  // namespace dictation::models
