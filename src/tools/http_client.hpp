#pragma once
// The core's one HTTPS client layer (libcurl with OpenSSL). Every core user of HTTPS builds its
// own Client with its own limits. What no user can change: peers and host names are verified,
// only https:// is spoken (a client made for plain http:// as well says so in its limits, and
// still follows redirects to https:// only), redirects are followed only by a request that asks for them and
// carries no sensitive header (a bearer token goes to the host it was meant for only), and
// header values marked sensitive never reach a log, an error text or libcurl's verbose output.
//
// Trust: the system CA bundle, or the files OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name when
// they are set (libcurl alone does not read them). Proxies: libcurl's own reading of
// https_proxy, HTTPS_PROXY and no_proxy.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_client {

struct Limits {
  std::chrono::milliseconds total{30'000};  // connect, send and read the whole reply
  std::chrono::milliseconds connect{0};     // opening the connection (TLS included); 0: only the total
  std::chrono::milliseconds read{0};        // longest wait for more data, in whole seconds; 0: none
  std::size_t max_body = 64u << 20;         // a longer reply is a failure, not a memory hog
  bool plain_http = false;                  // http:// too, for a client whose users may name it
};

struct Header {
  std::string name, value;
  bool sensitive = false;
};

struct Reply {
  long status = 0;
  std::string body;
  std::string content_type;  // as sent, empty without one
  // The final answer's header lines, names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of a header, its name compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class FailureKind {
  connect,       // no connection: the name did not resolve, refused, unreachable
  time_limit,    // a limit passed
  after_answer,  // the server's status line came, then the transfer failed
  stopped,       // the request's body sink stopped it
  other,
};

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string text;  // libcurl's reason, sensitive values removed
  bool timed_out() const { return kind == FailureKind::time_limit; }
};

// The text shown in place of a sensitive value.
inline constexpr std::string_view kRedacted = "[redacted]";

// Takes a reply's body as it comes instead of keeping it (no body limit then applies).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final answer's status once its head has come; a redirect being followed is not one.
  virtual bool begin(long status) = 0;
  // The next block of that answer's body.
  virtual bool block(std::string_view bytes) = 0;
  // Asked about once a second also while nothing arrives.
  virtual bool keep_going() { return true; }
  // Each false stops the transfer with FailureKind::stopped.
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body = std::nullopt;  // a POST with these bytes; none: a GET
  BodySink* sink = nullptr;                        // none: the body comes back in the Reply
  // Redirects to follow, to https:// only, our headers kept; none when a header is sensitive.
  int redirects = 0;
};
using Result = std::expected<Reply, Failure>;

// Requests made one after another, each chosen after the previous one's result, beside other chains.
class Chain {
 public:
  virtual ~Chain() = default;
  // The next request given the previous result (none before the first); nothing ends the chain.
  virtual std::optional<Request> next(const Result* previous) = 0;
};

class Client {
 public:
  // Sets up the TLS library for the process on first use. The error is libcurl's text.
  static std::expected<Client, std::string> make(Limits limits = {});
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One GET, waited for on the calling thread (a blocking-pool step). Connections are reused
  // between the requests of one client.
  Result get(const std::string& url, const std::vector<Header>& headers);
  // One POST of `body`, likewise. The body is never logged.
  Result post(const std::string& url, const std::vector<Header>& headers, std::string body);
  // Any request, likewise.
  Result send(Request request);

  // The chains together on the calling thread, one request of each in flight at a time, over
  // the client's shared connections. Returns when every chain has ended.
  void run(std::span<Chain* const> chains);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "Quenvel/" + the build's version.
std::string user_agent();

// `text` with every occurrence of each non-empty value of `secrets` replaced by kRedacted.
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace http_client
