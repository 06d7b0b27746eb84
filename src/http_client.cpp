/*
 * Fetches HTTPS URLs through one libcurl handle per client and gives back a reply, or a failure
 * text with the sensitive header values masked. Client::make fixes the options that hold for every
 * request and registers callbacks that point into the client's Impl. Client::get fills that state,
 * runs the transfer, during which the callbacks gather the body and write the trace log, and
 * clears it again. One body buffer and one list of secrets serve the whole client, so its requests
 * must run one after another.
 */
#include "http_client.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

namespace http_client {

namespace {

// libcurl and its TLS library are set up once for the whole process, by the first HTTPS user.
CURLcode global_setup() {
  // The result is kept beside the flag, so a failed setup is not tried again: later callers get
  // the same error code.
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return rc;
}

const char* env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::string user_agent() { return std::string("Quenvel/") + QUENVEL_VERSION; }

// Each search resumes after the mark just written, so the loop ends even if the mark itself
// contains the secret.
std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty string is found at every position and would put marks all through the text.
    if (s.empty()) continue;
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + kRedacted.size()))
      text.replace(at, s.size(), kRedacted);
  }
  return text;
}

struct Client::Impl {
  CURL* curl = nullptr;
  Limits limits;
  std::vector<std::string> secrets;  // the sensitive values of the request under way
  std::string body;
  bool too_long = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  static size_t on_body(char* p, size_t size, size_t n, void* self) {
    auto* me = static_cast<Impl*>(self);
    const size_t len = size * n;
    // A body of exactly max_body bytes passes: with a limit of 100 and 90 held, 10 more are kept
    // and 11 end the transfer.
    if (me->body.size() + len > me->limits.max_body) {
      // libcurl reports only a write error for this; the flag lets get name the real cause.
      me->too_long = true;
      return 0;  // ends the transfer with a write error
    }
    me->body.append(p, len);
    return len;
  }

  // libcurl's verbose output at trace level, with the sensitive values taken out of every
  // piece: request headers, and the info lines that echo HTTP/2 headers. Bodies are not logged.
  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    auto* me = static_cast<Impl*>(self);
    std::string text = redact(std::string(data, size), me->secrets);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const char* dir = type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : "* ";
    spdlog::trace("[http] {}{}", dir, text);
    return 0;
  }
};

// A move passes on the pointer alone, so Impl keeps the address that the handle holds for its
// callbacks and error buffer. A client that was moved from has no Impl and must not call get.
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::make(Limits limits) {
  if (CURLcode rc = global_setup(); rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->curl = curl_easy_init();
  if (!impl->curl) return std::unexpected("libcurl could not make a transfer handle");
  CURL* c = impl->curl;
  const std::string agent = user_agent();
  // The chain stops at the first refused option. libcurl reads the numbers as long, hence the cast
  // and the L suffixes, and it copies the strings, so agent may end with this function. A total of
  // 0 means no time limit.
  bool ok = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            // Our headers go to the server only, never to a proxy on the way.
            curl_easy_setopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl->error) == CURLE_OK;
  // OpenSSL's own variables for the trusted certificates, which libcurl does not read itself.
  if (const char* file = env_path("SSL_CERT_FILE"))
    ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, file) == CURLE_OK;
  if (const char* dir = env_path("SSL_CERT_DIR"))
    ok = ok && curl_easy_setopt(c, CURLOPT_CAPATH, dir) == CURLE_OK;
  if (spdlog::should_log(spdlog::level::trace))
    ok = ok && curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Impl::on_debug) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_DEBUGDATA, impl.get()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_VERBOSE, 1L) == CURLE_OK;
  if (!ok) return std::unexpected("libcurl refused an option: " + std::string(impl->error));
  return Client(std::move(impl));
}

// A finished exchange is a Reply whatever its status, so a 404 or a redirect, which is not
// followed, comes back that way. A Failure means that the transfer itself did not complete.
std::expected<Reply, Failure> Client::get(const std::string& url, const std::vector<Header>& headers) {
  Impl& m = *impl_;
  m.secrets.clear();
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    if (h.sensitive) m.secrets.push_back(h.value);
    list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  }
  m.body.clear();
  m.too_long = false;
  // libcurl may fail without writing a message; an old one would then be taken for this request's.
  m.error[0] = 0;
  curl_easy_setopt(m.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m.curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(m.curl, CURLOPT_HTTPHEADER, list);
  const CURLcode rc = curl_easy_perform(m.curl);
  // The handle keeps the list's pointer, not a copy, so it has to let go of the list before the
  // list is freed.
  curl_easy_setopt(m.curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  std::expected<Reply, Failure> out;
  if (rc != CURLE_OK) {
    Failure f;
    f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    if (m.too_long) f.text = "the reply is longer than " + std::to_string(m.limits.max_body) + " bytes";
    else f.text = m.error[0] ? m.error : curl_easy_strerror(rc);
    f.text = redact(std::move(f.text), m.secrets);
    out = std::unexpected(std::move(f));
  } else {
    Reply r;
    curl_easy_getinfo(m.curl, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(m.body);
    out = std::move(r);
  }
  m.body.clear();
  m.secrets.clear();
  return out;
}

}  // namespace http_client
