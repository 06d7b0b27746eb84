#pragma once
// HTTPS on loopback for the core's HTTPS client: a test CA made with `openssl`, an HTTPS server
// whose answers the test writes, and an HTTP CONNECT proxy that hands every tunnel to that
// server and records the hosts asked for, so the client keeps the real host names and checks
// them against the server's certificate as it would anywhere.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/relay.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace peers {

class TestCa {
 public:
  // A fresh CA in `dir` (made if missing), its files named after `name`.
  TestCa(const std::filesystem::path& dir, const std::string& name);
  const std::filesystem::path& cert() const { return cert_; }
  struct Issued {
    std::filesystem::path cert, key;
  };
  // A server certificate for the DNS names, signed by this CA.
  Issued issue(const std::string& stem, const std::vector<std::string>& names) const;

 private:
  std::filesystem::path dir_, cert_, key_;
};

struct HttpRequest {
  std::string method, target;                  // target: path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // Content-Length bytes after the head
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;      // read the request, never answer
  bool cut_body = false;  // announce the whole body, send half of it and close
  bool hold = false;      // after the body, keep the connection open and send nothing more
  std::vector<std::pair<std::string, std::string>> headers = {};  // more header lines
  // Announced in place of the body's own length; the connection then closes after the body.
  std::optional<std::size_t> content_length = std::nullopt;
};

class HttpsPeer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;
  HttpsPeer(const TestCa::Issued& identity, Handler handler);
  // The same server speaking plain HTTP.
  explicit HttpsPeer(Handler handler);
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;
  int port() const { return port_; }
  void set_handler(Handler handler);
  // The requests read so far, and forgetting them.
  std::vector<HttpRequest> requests() const;
  void clear();

 private:
  void listen();
  void accept_loop();
  void serve(int fd);

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1, port_ = 0;
  int wake_[2] = {-1, -1};
  bool stopping_ = false;
  mutable std::mutex m_;
  std::condition_variable stopped_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Every CONNECT is answered "200" and tunnelled to one port, whatever host it names.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port);
  int port() const { return relay_->port(); }
  // "host:port" of each CONNECT, and each whole request head as it came.
  std::vector<std::string> hosts() const;
  std::vector<std::string> heads() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<std::string> heads_;
  std::unique_ptr<Relay> relay_;
};

}  // namespace peers
