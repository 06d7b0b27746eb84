/*
 * Fetches speech model files over HTTP, checks them and tells what is on disk. download() measures
 * the ".part" file left by an earlier run, asks the server for the rest and gives the client a
 * Receiver as its sink, which counts the bytes and passes them to a PartFile. Once the count
 * reaches the table's size, verify_and_install() hashes the file and renames it, so a partial or
 * mismatched download never gets the model's own name. Nothing is remembered in memory between
 * calls: is_installed(), partial_bytes() and status() read file sizes each time.
 */
#include "dictation/models.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#ifndef QUENVEL_WHISPER_MODELS_URL
// A build may define its own base first. Trailing slashes there do no harm, since url() strips
// them.
#define QUENVEL_WHISPER_MODELS_URL "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
#endif
#ifndef QUENVEL_WHISPER_SHA256_TINY_EN
#define QUENVEL_WHISPER_SHA256_TINY_EN ""
#endif
#ifndef QUENVEL_WHISPER_SHA256_BASE_EN
#define QUENVEL_WHISPER_SHA256_BASE_EN ""
#endif
#ifndef QUENVEL_WHISPER_SHA256_SMALL_EN
#define QUENVEL_WHISPER_SHA256_SMALL_EN ""
#endif
#ifndef QUENVEL_WHISPER_SHA256_BASE
#define QUENVEL_WHISPER_SHA256_BASE ""
#endif
#ifndef QUENVEL_WHISPER_SHA256_SMALL
#define QUENVEL_WHISPER_SHA256_SMALL ""
#endif

namespace dictation::models {

namespace {

// The sizes must be exact byte counts: is_installed() tests for equality, and download() uses the
// same number to tell a complete body from a short or oversized one.
constexpr std::array<ModelInfo, 5> kTable{{
    {"tiny.en", "ggml-tiny.en.bin", 77'704'715, true, QUENVEL_WHISPER_SHA256_TINY_EN},
    {"base.en", "ggml-base.en.bin", 147'964'211, true, QUENVEL_WHISPER_SHA256_BASE_EN},
    {"small.en", "ggml-small.en.bin", 487'614'201, true, QUENVEL_WHISPER_SHA256_SMALL_EN},
    {"base", "ggml-base.bin", 147'951'465, false, QUENVEL_WHISPER_SHA256_BASE},
    {"small", "ggml-small.bin", 487'601'967, false, QUENVEL_WHISPER_SHA256_SMALL},
}};

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

std::optional<std::uint64_t> length_of(const fs::path& p) {
  std::error_code ec;
  // A missing path, a directory or a failed query all give nullopt, so callers see "no usable
  // file" and never an error.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// The ".part" file while a body arrives: opened at the answer's head, written block by block.
class PartFile {
 public:
  // Closes on early returns but drops the result. Where a late write error matters, download()
  // calls close() itself first.
  ~PartFile() { close(); }
  std::expected<void, std::string> open(const fs::path& p, bool append) {
    // Appending keeps the bytes of an earlier run for a resume; truncating drops them when the
    // server sends the whole file again.
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) return std::unexpected("Couldn't write the model file: " + system_text(errno));
    return {};
  }
  std::expected<void, std::string> write(std::string_view bytes) {
    // write() may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest; a signal before any byte was written just repeats the call.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("Couldn't write the model file: " + system_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  std::expected<void, std::string> close() {
    if (fd_ < 0) return {};
    // The descriptor is cleared before the result is looked at, so a second close() or the
    // destructor cannot close a number that has since been reused. EINTR counts as closed, because
    // Linux has released the descriptor by then.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return std::unexpected("Couldn't write the model file: " + system_text(errno));
    return {};
  }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The body of the model's answer into its ".part" file, with progress and cancel.
class Receiver final : public http_client::BodySink {
 public:
  Receiver(const fs::path& part, const ModelInfo& m, std::uint64_t partial, const std::atomic<bool>& cancel,
           const Progress& progress, const Clock& now)
      : part_(part), m_(m), count_(partial), cancel_(cancel), progress_(progress), now_(now) {}

  bool begin(long status) override {
    status_ = status;
    if (status < 200 || status > 299) return false;  // the status says it all; no body is kept
    // Anything but 206 is the whole file.
    const bool resumed = status == 206;
    // The server may ignore the Range header. With 1,000 bytes on disk, a 206 keeps the count at
    // 1,000 and appends; a 200 resets it to 0 and truncates, or the file would hold its beginning
    // twice.
    if (!resumed) count_ = 0;
    if (auto opened = file_.open(part_, resumed); !opened) return fail(opened.error());
    report();
    return true;
  }

  bool block(std::string_view bytes) override {
    if (!keep_going()) return false;
    if (auto wrote = file_.write(bytes); !wrote) return fail(wrote.error());
    count_ += bytes.size();
    // More bytes than the table allows can't be this model, so the file is deleted at once; kept,
    // it would be useless for a resume. Closing comes first so that no open descriptor holds the
    // disk space.
    if (count_ > m_.size) {
      (void)file_.close();
      std::error_code ec;
      fs::remove(part_, ec);
      return fail("The download was larger than expected and was discarded");
    }
    // Limits progress calls to one per kProgressEvery, counted from the last report; begin() made
    // the first one.
    if (now_() - last_ >= kProgressEvery) report();
    return true;
  }

  bool keep_going() override {
    // The cancellation is latched, so download() still sees it after send() returns even if the
    // shared flag has been cleared by then.
    if (cancel_.load()) cancelled_ = true;
    return !cancelled_;
  }

  void report() {
    progress_(count_, m_.size);
    last_ = now_();
  }

  long status() const { return status_; }
  bool cancelled() const { return cancelled_; }
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t count() const { return count_; }
  PartFile& file() { return file_; }

 private:
  // Returning false stops the transfer; the text waits in error_, where download() looks before it
  // judges the client's own result.
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // The path, model, flag, callback and clock are held by reference, so they must outlive the
  // receiver. In download() they do: they are its parameters or an earlier local.
  const fs::path& part_;
  const ModelInfo& m_;
  std::uint64_t count_;
  const std::atomic<bool>& cancel_;
  const Progress& progress_;
  const Clock& now_;
  std::chrono::steady_clock::time_point last_{};
  PartFile file_;
  long status_ = 0;
  bool cancelled_ = false;
  std::optional<std::string> error_;
};

// The digest, then the ".part" file takes the model's name.
std::expected<bool, std::string> verify_and_install(const fs::path& folder, const ModelInfo& m) {
  const fs::path part = part_path(folder, m);
  auto digest = sha256_file(part);
  if (!digest) return std::unexpected("Couldn't check the model file: " + digest.error());
  std::error_code ec;
  // A mismatched file has to go: at full size it would skip the network on the next try and fail
  // here again.
  if (*digest != m.sha256) {
    fs::remove(part, ec);
    return std::unexpected("The downloaded model didn't match its checksum and was deleted. Try again");
  }
  // Both names are in the same folder, so the rename replaces the target in one step. If it fails
  // the ".part" file stays, and the next download() comes straight back here without fetching.
  fs::rename(part, model_path(folder, m), ec);
  if (ec) return std::unexpected("Couldn't save the model: " + ec.message());
  return true;
}

}  // namespace

std::span<const ModelInfo> table() { return kTable; }
std::string_view base_url() { return QUENVEL_WHISPER_MODELS_URL; }

// The pointer leads into `rows`, so it is valid as long as that storage is; an unknown id gives
// nullptr.
const ModelInfo* find(std::string_view id, std::span<const ModelInfo> rows) {
  for (const auto& m : rows)
    if (m.id == id) return &m;
  return nullptr;
}

std::expected<fs::path, DictationError> models_dir(const fs::path& data_dir) {
  // An empty path is not absolute either, so it is refused here too instead of resolving against
  // the working directory.
  if (!data_dir.is_absolute())
    return std::unexpected(error("storage", "Couldn't find the app data folder: no home folder is set"));
  return data_dir / kFolder;
}

fs::path model_path(const fs::path& folder, const ModelInfo& m) { return folder / m.file; }
fs::path part_path(const fs::path& folder, const ModelInfo& m) { return folder / (std::string(m.file) + ".part"); }

bool is_installed(const fs::path& folder, const ModelInfo& m) {
  const auto n = length_of(model_path(folder, m));
  // Compares the size only, which is cheap enough for a status query; the digest was compared
  // before the file got this name.
  return n && *n == m.size;
}

std::uint64_t partial_bytes(const fs::path& folder, const ModelInfo& m) {
  return length_of(part_path(folder, m)).value_or(0);
}

ModelStatus status(const fs::path& folder, const ModelInfo& m, bool downloading) {
  return {std::string(m.id), std::string(m.file), m.size, m.english_only, is_installed(folder, m),
          partial_bytes(folder, m), downloading};
}

std::string url(const ModelInfo& m, std::string_view base) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + "/" + std::string(m.file);
}

std::string host_of(std::string_view base) {
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find_first_of("/?#"));
  if (const auto at = base.rfind('@'); at != std::string_view::npos) base.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so it is taken up to its bracket: "[::1]:8080" gives
  // "[::1]".
  if (base.starts_with('[')) return std::string(base.substr(0, base.find(']') + 1));
  return std::string(base.substr(0, base.find(':')));
}

http_client::Limits download_limits() {
  http_client::Limits l;
  // Zero stands for no overall limit, as a large model on a slow line may take very long; the read
  // limit still ends a stalled transfer.
  l.total = std::chrono::milliseconds(0);
  l.connect = std::chrono::seconds(20);
  l.read = std::chrono::seconds(60);
  return l;
}

std::expected<http_client::Client, std::string> download_client(http_client::Limits limits) {
  return http_client::Client::make(limits);
}

std::string network_error(const http_client::Failure& f, std::string_view base) {
  switch (f.kind) {
    case http_client::FailureKind::time_limit:
      return "The model download timed out. Check your connection and try again";
    case http_client::FailureKind::connect:
      return "Couldn't reach " + host_of(base) + ". Check your connection and try again";
    default:
      return "The model download failed: " + f.text;
  }
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {200, "OK"}, {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  // A code outside the list is given as the bare number, for example "418".
  return std::to_string(status);
}

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<char> block(kDigestBlock);
  // A failed context allocation makes `ok` false, which skips the loop and ends in the general
  // digest error below. A read error is kept apart in `failed`, so the descriptor is closed before
  // either return.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::optional<std::string> failed;
  while (ok) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = system_text(errno);
      break;
    }
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  if (failed) return std::unexpected(*failed);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::unexpected("the digest could not be computed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, in lower case to match the table's digests: the byte 0xAF becomes "af".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::expected<bool, std::string> download(http_client::Client& client, const fs::path& folder, const ModelInfo& m,
                                          const std::atomic<bool>& cancel, const Progress& progress,
                                          const Source& source) {
  // Checked before the folder is created or a request is sent, since a body without a digest could
  // never be installed.
  if (m.sha256.empty())
    return std::unexpected("This build can't check the " + std::string(m.id) + " speech model, so it can't be downloaded");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Couldn't create the model folder: " + ec.message());
  const fs::path part = part_path(folder, m);
  std::uint64_t partial = partial_bytes(folder, m);
  // A file longer than the model can't be its beginning. With `partial` at 0 no Range is sent, and
  // the whole-file answer truncates whatever is left.
  if (m.size < partial) {
    fs::remove(part, ec);
    partial = 0;
  }
  // All bytes are here but not installed, as after a failed rename. A Range starting at the end
  // would ask for nothing, so only the check is run.
  if (partial == m.size) return verify_and_install(folder, m);

  http_client::Request request;
  request.url = url(m, source.base);
  // Offsets start at 0, so with 1,000 bytes on disk the next one needed is byte 1000:
  // "bytes=1000-".
  if (partial > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(partial) + "-"});
  request.redirects = kRedirects;
  Receiver receiver(part, m, partial, cancel, progress, source.now);
  request.sink = &receiver;
  const auto result = client.send(std::move(request));

  // The order of these checks matters: a sink that returned false also makes send() fail, so its
  // own error and a cancellation are looked at before the client's failure, which would hide the
  // real reason.
  if (receiver.error()) return std::unexpected(*receiver.error());
  if (receiver.cancelled()) {
    if (auto closed = receiver.file().close(); !closed) return std::unexpected(closed.error());
    return false;
  }
  const long status = result ? result->status : receiver.status();
  // When begin() refuses a body, the client's failure is of kind `stopped` though the server did
  // answer; the status noted by the receiver then supplies the message.
  const bool answered = result || result.error().kind == http_client::FailureKind::stopped;
  if (answered && status == 416) {
    // The server rejected the offset, so the same ".part" file would be rejected again. Removing
    // it lets the next try start from zero.
    fs::remove(part, ec);
    return std::unexpected("The download couldn't be resumed. Try again");
  }
  if (answered && (status < 200 || status > 299))
    return std::unexpected("The model server answered " + status_text(status) + ". Try again later");
  if (!result) {
    (void)receiver.file().close();
    return std::unexpected(network_error(result.error(), source.base));
  }
  // The last block may have fallen inside the progress interval, so the final count is reported
  // here without that limit.
  receiver.report();
  // Closing before the digest brings out late write errors and ensures that the file is complete
  // when it is read back.
  if (auto closed = receiver.file().close(); !closed) return std::unexpected(closed.error());
  // The ".part" file is kept on purpose; the next call measures it and asks for the remainder.
  if (receiver.count() < m.size) return std::unexpected("The download stopped early. Download again to resume");
  return verify_and_install(folder, m);
}

std::expected<void, DictationError> remove(const fs::path& folder, const ModelInfo& m) {
  // Stops at the first failure, so a model that can't be deleted leaves its ".part" file in place;
  // calling again is harmless.
  for (const fs::path& p : {model_path(folder, m), part_path(folder, m)}) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(error("storage", "Couldn't delete the model: " + ec.message()));
  }
  return {};
}

}  // namespace dictation::models
