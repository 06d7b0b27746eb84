/*
 * Sends one alert as an HTTP request and reduces the reply to a status and an optional retry
 * delay. The command turns the page's arguments into an AlertPost, checks it, and only then hands
 * it to the blocking pool, where post() checks it again and sends it. The reply's body is
 * discarded as it arrives. Transport failures become one of three fixed texts, while an HTTP error
 * status is an ordinary result.
 */
#include "agents/alerts.hpp"

#include <charconv>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "tools/http_client.hpp"

namespace agent_alerts {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through untouched.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// No character below U+0020, none from U+007F to U+009F (UTF-8 C2 80 to C2 9F).
bool clean_value(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F are encoded as C2 followed by 80 to 9F. U+00A0 is C2 A0, so it passes.
    if (c == 0xc2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) <= 0x9f) return false;
  }
  return true;
}

// None means curl could not parse the URL, which includes one without a scheme. The flag lets curl
// accept schemes it does not support, so check() can tell an unsupported scheme from an invalid
// URL.
std::optional<std::string> scheme_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) out = ascii_lower(scheme);
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return out;
}

// Takes the reply's body as it comes and keeps none of it.
struct DropBody final : http_client::BodySink {
  bool begin(long) override { return true; }
  bool block(std::string_view) override { return true; }
};

}  // namespace

// Sizes are in bytes and a value exactly at its limit passes. The length test comes first, so an
// overlong URL is never parsed. Header names are compared without regard to ASCII case.
std::optional<std::string> check(const AlertPost& p) {
  if (p.url.size() > kMaxUrl) return "The URL is too long";
  const auto scheme = scheme_of(p.url);
  if (!scheme) return "Invalid URL";
  if (*scheme != "https" && *scheme != "http") return "Only https:// and http:// URLs are supported";
  if (p.body.size() > kMaxBody) return "The alert is too large";
  if (p.headers.size() > kMaxHeaders) return "Too many headers";
  for (const auto& [name, value] : p.headers) {
    const std::string lower = ascii_lower(name);
    if (lower != "authorization" && lower != "content-type") return "Header " + name + " is not allowed";
    if (value.size() > kMaxHeaderValue || !clean_value(value)) return "Invalid header value";
  }
  return std::nullopt;
}

std::optional<uint64_t> retry_after(std::string_view v) {
  // Tested before trimming, so a stray control character at either end rejects the value too. "
  // +120 " gives 120, while "+" alone, "-5" and "1.5" give none.
  for (char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  // Only digits are left here, so the remaining failure is overflow: 18446744073709551615 is
  // accepted and one more is not.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// Blocks until the reply or a failure, so it must not run on a thread that serves coroutines. It
// repeats check() so that a direct caller is held to the same limits.
std::expected<AlertResponse, std::string> post(const AlertPost& p, std::chrono::milliseconds limit) {
  if (auto problem = check(p)) return std::unexpected(*problem);
  http_client::Limits limits;
  limits.total = limit;
  limits.plain_http = true;
  auto client = http_client::Client::make(limits);
  if (!client) return std::unexpected("Couldn't start the HTTP client: " + client.error());
  http_client::Request req;
  req.url = p.url;
  for (const auto& [name, value] : p.headers)
    req.headers.push_back({name, value, ascii_lower(name) == "authorization"});
  req.body = p.body;
  DropBody drop;
  req.sink = &drop;
  // With no redirects allowed, the Authorization header goes to the given URL alone, and a 3xx
  // status is returned as the result.
  req.redirects = 0;
  auto reply = client->send(std::move(req));
  if (!reply) {
    switch (reply.error().kind) {
      case http_client::FailureKind::time_limit: return std::unexpected(std::string(kTimedOut));
      case http_client::FailureKind::connect: return std::unexpected(std::string(kNoConnection));
      default: return std::unexpected(std::string(kNotSent));
    }
  }
  AlertResponse out;
  out.status = reply->status;
  // A missing or unreadable Retry-After leaves the field empty and does not fail the post.
  if (auto v = reply->header("Retry-After")) out.retry_after = retry_after(*v);
  return out;
}

namespace {

struct PostArgs {
  std::string url, body;
  nlohmann::json headers;
  static constexpr auto fields() {
    return std::tuple{shell::arg("url", &PostArgs::url), shell::arg("headers", &PostArgs::headers),
                      shell::arg("body", &PostArgs::body)};
  }
};

// Null headers mean none. One malformed entry refuses the whole request, and accepted pairs keep
// their order and any repeats.
std::expected<AlertPost, std::string> request_of(const PostArgs& a) {
  AlertPost p{a.url, {}, a.body};
  if (a.headers.is_null()) return p;
  if (!a.headers.is_array()) return std::unexpected(std::string("headers must be a list of [name, value] pairs"));
  for (const auto& h : a.headers) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return std::unexpected(std::string("headers must be a list of [name, value] pairs"));
    p.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  }
  return p;
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<PostArgs>("agent_alert_post", [](shell::CommandCall& c, PostArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
    auto request = request_of(a);
    if (!request) co_return shell::command_error(request.error());
    // The checks answer at once; only a post that may go waits on the blocking pool.
    if (auto problem = check(*request)) co_return shell::command_error(*problem);
    // The request is moved into the job, which owns it while this coroutine is suspended; it must
    // not be read after this point.
    auto job = shell::run_blocking(c.app.runtime().blocking(), [p = std::move(*request)] { return post(p); });
    auto answer = co_await std::move(job);
    if (!answer) co_return shell::command_error(answer.error());
    shell::WireJson j;
    j["status"] = answer->status;
    j["retryAfter"] = answer->retry_after ? shell::WireJson(*answer->retry_after) : shell::WireJson(nullptr);
    co_return j;
  });
}

}  // namespace agent_alerts
