#include "tools/http_client.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

namespace http_client {

namespace {

// libcurl and its TLS library are set up once for the whole process, by the first HTTPS user.
CURLcode global_setup() {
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

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && curl_strnequal(n.data(), name.data(), n.size())) return v;
  return std::nullopt;
}

std::string user_agent() { return std::string("Quenvel/") + QUENVEL_VERSION; }

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + kRedacted.size()))
      text.replace(at, s.size(), kRedacted);
  }
  return text;
}

namespace {

// One easy handle and the state of the request it carries.
struct Transfer {
  CURL* curl = nullptr;
  const Limits* limits = nullptr;
  Chain* chain = nullptr;
  std::vector<std::string> secrets;  // the sensitive values of the request under way
  curl_slist* list = nullptr;
  std::string body;
  std::vector<std::pair<std::string, std::string>> answer_headers;  // of the answer under way
  std::string sent;  // the body of a POST, kept while libcurl reads it
  BodySink* sink = nullptr;
  bool following = false;  // redirects are followed for this request
  bool located = false;    // the answer under way names a Location
  bool began = false;      // the sink has the answer under way
  bool stopped = false;    // the sink stopped the transfer
  bool too_long = false;
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(list);
  }

  static size_t on_body(char* p, size_t size, size_t n, void* self) {
    auto* me = static_cast<Transfer*>(self);
    const size_t len = size * n;
    if (me->sink) {
      if (!me->began) return len;  // the body of an answer the sink was not given
      if (me->sink->block(std::string_view(p, len))) return len;
      me->stopped = true;
      return 0;
    }
    if (me->body.size() + len > me->limits->max_body) {
      me->too_long = true;
      return 0;  // ends the transfer with a write error
    }
    me->body.append(p, len);
    return len;
  }

  // Tells the sink of each final answer; the head of a redirect being followed is skipped.
  static size_t on_header(char* p, size_t size, size_t n, void* self) {
    auto* me = static_cast<Transfer*>(self);
    const size_t len = size * n;
    const std::string_view line(p, len);
    if (line.starts_with("HTTP/")) me->answer_headers.clear();
    else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      me->answer_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (!me->sink) return len;
    if (line.starts_with("HTTP/")) {
      me->began = me->located = false;
    } else if (line.size() > 9 && curl_strnequal(p, "Location:", 9)) {
      me->located = true;
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(me->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || (me->following && me->located && status >= 300 && status < 400)) return len;
      me->began = true;
      if (!me->sink->begin(status)) {
        me->stopped = true;
        return 0;
      }
    }
    return len;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* me = static_cast<Transfer*>(self);
    if (!me->sink || me->sink->keep_going()) return 0;
    me->stopped = true;
    return 1;
  }

  // libcurl's verbose output at trace level, with the sensitive values taken out of every
  // piece: request headers, and the info lines that echo HTTP/2 headers. Bodies are not logged.
  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    auto* me = static_cast<Transfer*>(self);
    std::string text = redact(std::string(data, size), me->secrets);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const char* dir = type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : "* ";
    spdlog::trace("[http] {}{}", dir, text);
    return 0;
  }

  // The options no user can change; the error is libcurl's text.
  std::expected<void, std::string> open(const Limits& l) {
    limits = &l;
    curl = curl_easy_init();
    if (!curl) return std::unexpected("libcurl could not make a transfer handle");
    CURL* c = curl;
    const std::string agent = user_agent();
    bool ok = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(l.total.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(l.connect.count())) == CURLE_OK &&
              // Less than a byte a second for the whole wait is a stall.
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, l.read.count() > 0 ? 1L : 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((l.read.count() + 999) / 1000)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
              // A proxy's answer to CONNECT is not the server's.
              curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, l.plain_http ? "http,https" : "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              // Our headers go to the server only, never to a proxy on the way.
              curl_easy_setopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PRIVATE, this) == CURLE_OK;
    // OpenSSL's own variables for the trusted certificates, which libcurl does not read itself.
    if (const char* file = env_path("SSL_CERT_FILE"))
      ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, file) == CURLE_OK;
    if (const char* dir = env_path("SSL_CERT_DIR")) ok = ok && curl_easy_setopt(c, CURLOPT_CAPATH, dir) == CURLE_OK;
    if (spdlog::should_log(spdlog::level::trace))
      ok = ok && curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Transfer::on_debug) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_DEBUGDATA, this) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_VERBOSE, 1L) == CURLE_OK;
    if (!ok) return std::unexpected("libcurl refused an option: " + std::string(error));
    return {};
  }

  void start(Request& r) {
    secrets.clear();
    bool expect = false;
    for (const auto& h : r.headers) {
      if (h.sensitive) secrets.push_back(h.value);
      expect = expect || curl_strequal(h.name.c_str(), "Expect");
      // An empty value takes out a header libcurl would send of its own.
      list = curl_slist_append(list, (h.value.empty() ? h.name + ":" : h.name + ": " + h.value).c_str());
    }
    body.clear();
    answer_headers.clear();
    too_long = stopped = began = located = false;
    error[0] = 0;
    sink = r.sink;
    following = r.redirects > 0 && secrets.empty();
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, following ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, following ? static_cast<long>(r.redirects) : 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, sink ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    if (r.body) {
      // The body goes at once: no second of waiting for a "100 Continue" servers rarely send.
      if (!expect) list = curl_slist_append(list, "Expect:");
      sent = std::move(*r.body);
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  }

  FailureKind kind_of(CURLcode rc) const {
    if (stopped) return FailureKind::stopped;
    if (rc == CURLE_OPERATION_TIMEDOUT) return FailureKind::time_limit;
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
      return FailureKind::after_answer;
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT)
      return FailureKind::connect;
    return FailureKind::other;
  }

  Result finish(CURLcode rc) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(std::exchange(list, nullptr));
    Result out;
    if (rc != CURLE_OK) {
      Failure f;
      f.kind = kind_of(rc);
      if (too_long) f.text = "the reply is longer than " + std::to_string(limits->max_body) + " bytes";
      else f.text = error[0] ? error : curl_easy_strerror(rc);
      f.text = redact(std::move(f.text), secrets);
      out = std::unexpected(std::move(f));
    } else {
      Reply r;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
      const char* type = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.content_type = type;
      r.body = std::move(body);
      r.headers = std::move(answer_headers);
      out = std::move(r);
    }
    body.clear();
    answer_headers.clear();
    std::string().swap(sent);
    secrets.clear();
    sink = nullptr;
    return out;
  }
};

// A chain of one request.
struct Single final : Chain {
  Request request;
  Result result;
  std::optional<Request> next(const Result* previous) override {
    if (!previous) return std::move(request);
    result = *previous;
    return std::nullopt;
  }
};

}  // namespace

// The multi handle keeps the connections; transfers are made as needed and kept for reuse.
struct Client::Impl {
  CURLM* multi = nullptr;
  Limits limits;
  std::vector<std::unique_ptr<Transfer>> transfers;

  ~Impl() {
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::make(Limits limits) {
  if (CURLcode rc = global_setup(); rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected("libcurl could not make a transfer group");
  // The first transfer now, so a refused option shows here and not in the middle of a call.
  auto first = std::make_unique<Transfer>();
  if (auto opened = first->open(impl->limits); !opened) return std::unexpected(opened.error());
  impl->transfers.push_back(std::move(first));
  return Client(std::move(impl));
}

Result Client::get(const std::string& url, const std::vector<Header>& headers) {
  return send({url, headers, std::nullopt});
}

Result Client::post(const std::string& url, const std::vector<Header>& headers, std::string body) {
  return send({url, headers, std::move(body)});
}

Result Client::send(Request request) {
  Single one;
  one.request = std::move(request);
  Chain* chains[] = {&one};
  run(chains);
  return std::move(one.result);
}

void Client::run(std::span<Chain* const> chains) {
  Impl& m = *impl_;
  std::size_t running = 0;
  std::vector<Transfer*> idle;
  for (auto& t : m.transfers) idle.push_back(t.get());
  // A chain whose transfer cannot be made or started gets that reason as its result.
  auto advance = [&](Chain* chain, const Result* previous, Transfer* t) {
    Result failed;
    while (auto request = chain->next(previous)) {
      if (!t && !idle.empty()) {
        t = idle.back();
        idle.pop_back();
      } else if (!t) {
        auto made = std::make_unique<Transfer>();
        if (auto opened = made->open(m.limits); !opened) {
          failed = std::unexpected(Failure{FailureKind::other, opened.error()});
          previous = &failed;
          continue;
        }
        t = made.get();
        m.transfers.push_back(std::move(made));
      }
      t->chain = chain;
      t->start(*request);
      if (curl_multi_add_handle(m.multi, t->curl) == CURLM_OK) {
        ++running;
        return;
      }
      failed = t->finish(CURLE_FAILED_INIT);
      previous = &failed;
    }
    if (t) idle.push_back(t);
  };
  for (Chain* c : chains) advance(c, nullptr, nullptr);
  while (running > 0) {
    int still = 0;
    curl_multi_perform(m.multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(m.multi, t->curl);
      --running;
      const Result result = t->finish(rc);
      advance(t->chain, &result, t);
    }
    if (running > 0) curl_multi_poll(m.multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace http_client
