/*
 * Downloads one address into memory with a blocking libcurl transfer and turns failures into
 * messages. fetch checks the address, sets up a handle and runs it; meanwhile libcurl hands the
 * body piece by piece to Download::on_body, which enforces the size cap and reports progress.
 * Download is the state the two share, so it must outlive the transfer. Once the transfer ends,
 * fetch looks at the curl result first and the HTTP status second.
 */
#include "update/fetch.hpp"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace update {

namespace {

void curl_ready() {
  // curl_global_init must be finished before a handle is made; call_once makes concurrent first
  // calls wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so libcurl then keeps its default CA
  // location.
  return v && *v ? v : nullptr;
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

struct Download {
  CURL* curl = nullptr;
  const FetchLimits* limits = nullptr;
  const FetchProgress* progress = nullptr;
  std::string body;
  bool started = false, too_long = false;

  void start() {
    // on_body calls this for each piece and fetch once more at the end; the flag keeps the
    // callback to one call.
    if (started) return;
    started = true;
    if (!progress->started) return;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    progress->started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }

  static size_t on_body(char* p, size_t size, size_t n, void* self) {
    auto* me = static_cast<Download*>(self);
    const size_t len = size * n;
    me->start();
    // Returning less than len makes libcurl abort with a write error, and too_long lets fetch tell
    // that case apart. With a cap of 1048576, a body of exactly that size passes; the piece that
    // would exceed it is not appended.
    if (me->body.size() + len > me->limits->max_bytes) {
      me->too_long = true;
      return 0;
    }
    me->body.append(p, len);
    if (me->progress->chunk) me->progress->chunk(len);
    return len;
  }
};

}  // namespace

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme(url.substr(0, 8));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

std::expected<std::string, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                              const FetchProgress& progress) {
  if (!is_https(url)) return std::unexpected("Updates are only fetched over HTTPS, not from " + url);
  curl_ready();
  Download d;
  d.limits = &limits;
  d.progress = &progress;
  d.curl = curl_easy_init();
  if (!d.curl) return std::unexpected("libcurl could not make a transfer handle");
  struct Cleanup {
    CURL* c;
    ~Cleanup() { curl_easy_cleanup(c); }
  } cleanup{d.curl};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = d.curl;
  const std::string agent = std::string("Quenvel/") + QUENVEL_VERSION;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // is_https saw only the first address; this holds redirect targets to the same rule, and a
  // breach comes back as CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Refuses early when the server announces too large a size; on_body covers answers that announce
  // none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Download::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (limits.total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Without a total limit, a slow download may go on as long as it keeps moving. Both limits end
  // in CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallLimit.count()));
  if (const char* file = env_path("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, file);
  if (const char* dir = env_path("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, dir);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_FILESIZE_EXCEEDED || d.too_long)
    return std::unexpected("The update at " + url + " is larger than " + mib(limits.max_bytes) + ", so it was not downloaded");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected("The update server sent Quenvel to an address that is not HTTPS, so it was not followed");
  if (rc == CURLE_TOO_MANY_REDIRECTS)
    return std::unexpected("The update server redirected more than " + std::to_string(kMaxRedirects) + " times");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected("Network error: the update server did not answer in time (timed out)");
  if (rc != CURLE_OK)
    return std::unexpected("Network error while fetching " + url + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl counts a 404 as a successful transfer, so the status needs its own check.
  if (status != 200) return std::unexpected("The update server answered " + std::to_string(status) + " for " + url);
  // An empty body may never reach on_body; this still reports the start.
  d.start();
  return std::move(d.body);
}

}  // namespace update
