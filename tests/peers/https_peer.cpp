/*
 * Runs a throwaway certificate authority, a small HTTP/1.1 server on loopback with or without TLS,
 * and a CONNECT proxy, all for use inside a test process. An acceptor thread takes connections and
 * starts a thread for each, which reads requests in turn, records them and sends what the handler
 * returns. One mutex covers the handler, the recorded requests, the open sockets and the stop
 * flag, and it is not held while a handler runs. Stopping goes in a fixed order: flag and socket
 * shutdown, wake-up, acceptor, then connection threads.
 */
#include "peers/https_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "peers/tools.hpp"

namespace fs = std::filesystem;

namespace peers {

TestCa::TestCa(const fs::path& dir, const std::string& name) : dir_(dir) {
  fs::create_directories(dir_);
  cert_ = dir_ / (name + ".crt");
  key_ = dir_ / (name + ".key");
  sh_ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " + q(key_) +
        " -out " + q(cert_) + " -subj " + q("/CN=" + name) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>&1");
}

// Makes a key and a signing request, then has the CA sign it. `names` must hold at least one name,
// as the first becomes the subject.
TestCa::Issued TestCa::issue(const std::string& stem, const std::vector<std::string>& names) const {
  Issued out{dir_ / (stem + ".crt"), dir_ / (stem + ".key")};
  const fs::path csr = dir_ / (stem + ".csr"), ext = dir_ / (stem + ".ext");
  std::string alt;
  // The names a and b give "DNS:a,DNS:b".
  for (const auto& n : names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
  write_file(ext, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + alt + "\n");
  sh_ok("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + q(out.key) + " -out " +
        q(csr) + " -subj " + q("/CN=" + names.front()) + " 2>&1");
  // The extensions are passed as a file because `openssl x509 -req` does not take them from the
  // request by itself.
  sh_ok("openssl x509 -req -days 2 -in " + q(csr) + " -CA " + q(cert_) + " -CAkey " + q(key_) +
        " -CAcreateserial -extfile " + q(ext) + " -out " + q(out.cert) + " 2>&1");
  return out;
}

namespace {

bool peers_write_all(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Expects the head with the last header's line break but without the empty line. In "GET /a
// HTTP/1.1\r\nHost: x\r\n" the spaces are at 3 and 6, so the target is the 2 characters from 4;
// the header line ends at 24, and 24 + 2 equals the size, which ends the loop.
HttpRequest parse_head(const std::string& head) {
  HttpRequest r;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string::npos && line_end + 2 < head.size()) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    // For a value of nothing but spaces the search gives npos, which erases it whole.
    value.erase(0, value.find_first_not_of(' '));
    // A repeated header keeps its last value.
    r.headers[lower(line.substr(0, colon))] = value;
  }
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

HttpsPeer::HttpsPeer(const TestCa::Issued& identity, Handler handler) : handler_(std::move(handler)) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  // The certificate goes in first, so loading the key also checks that the two match.
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, identity.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, identity.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("https peer: cannot load its certificate");
  listen();
}

// Leaves ctx_ null, which makes serve() use the bare socket.
HttpsPeer::HttpsPeer(Handler handler) : handler_(std::move(handler)) { listen(); }

void HttpsPeer::listen() {
  // Neither SSL_write nor write() can suppress the signal for a single call, so it is ignored for
  // the whole process.
  std::signal(SIGPIPE, SIG_IGN);  // a client that went away is not the test's end
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("https peer: cannot listen");
  // The bind asked for port 0, so the kernel chose one and the number has to be read back.
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsPeer::~HttpsPeer() {
  {
    // Under the lock, accept_loop() has either listed its new socket in time for this shutdown or
    // will see the flag and close it.
    std::lock_guard lk(m_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Releases the threads parked by a hang or hold answer.
  stopped_.notify_all();
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  // No lock here: the acceptor, the only one to add threads, has ended, and the connection threads
  // need the lock themselves to finish.
  for (auto& t : threads_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(ctx_);
}

void HttpsPeer::set_handler(Handler handler) {
  std::lock_guard lk(m_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> HttpsPeer::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

void HttpsPeer::clear() {
  std::lock_guard lk(m_);
  requests_.clear();
}

void HttpsPeer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsPeer::serve(int fd) {
  SSL* ssl = ctx_ ? SSL_new(ctx_) : nullptr;
  if (ssl) SSL_set_fd(ssl, fd);
  auto read_some = [&](char* into, int size) { return ssl ? SSL_read(ssl, into, size) : static_cast<int>(::read(fd, into, size)); };
  auto write_all = [&](const std::string& bytes) {
    if (ssl) return peers_write_all(ssl, bytes);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::string buffer;
  // Requests on one connection until the client closes it: the client reuses its connections.
  for (bool open = !ssl || SSL_accept(ssl) == 1; open;) {
    std::size_t end = 0;
    char chunk[4096];
    while (open && (end = buffer.find("\r\n\r\n")) == std::string::npos) {
      int n = read_some(chunk, sizeof chunk);
      if (n <= 0) open = false;
      else buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    // end + 2 keeps the last header's line break for parse_head(); end + 4 drops the empty line as
    // well.
    HttpRequest req = parse_head(buffer.substr(0, end + 2));
    buffer.erase(0, end + 4);
    if (auto length = req.headers.find("content-length"); length != req.headers.end()) {
      const std::size_t want = std::stoull(length->second);
      // Part of the body may have come with the head, and bytes beyond it belong to the next
      // request: with a length of 5, "helloGET" gives the body "hello" and leaves "GET".
      while (open && buffer.size() < want) {
        int n = read_some(chunk, sizeof chunk);
        if (n <= 0) open = false;
        else buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (!open) break;
      req.body = buffer.substr(0, want);
      buffer.erase(0, want);
    }
    Handler handler;
    {
      // The handler is copied so that it runs without the lock. It may then call requests() or
      // set_handler() itself, and a replacement applies from the next request on.
      std::lock_guard lk(m_);
      requests_.push_back(req);
      handler = handler_;
    }
    HttpAnswer answer = handler(req);
    if (answer.hang) {
      // The wait gives up the lock until the destructor sets the flag.
      std::unique_lock lk(m_);
      stopped_.wait(lk, [this] { return stopping_; });
      break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                       "\r\nContent-Type: " + answer.content_type + "\r\nContent-Length: " +
                       std::to_string(answer.content_length.value_or(answer.body.size())) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (answer.cut_body) {
      // A 10-byte body is announced as 10 and only 5 bytes go out.
      write_all(head + answer.body.substr(0, answer.body.size() / 2));
      break;
    }
    // An announced length can differ from the bytes sent, and then the client could not tell where
    // a next answer starts.
    open = write_all(head + answer.body) && !answer.content_length;
    if (answer.hold) {
      std::unique_lock lk(m_);
      stopped_.wait(lk, [this] { return stopping_; });
      break;
    }
  }
  ERR_clear_error();
  if (ssl) SSL_free(ssl);
  // Unlisted and closed under one lock, or the destructor could shut down a newer descriptor that
  // got the same number. SSL_free has not closed the socket, since SSL_set_fd does not pass on
  // ownership.
  std::lock_guard lk(m_);
  std::erase(open_, fd);
  ::close(fd);
}

// The callback runs on the relay's acceptor thread, hence the lock. relay_ is the last member, so
// it is destroyed first and its threads end while heads_ still exists.
ConnectProxy::ConnectProxy(int target_port) {
  relay_ = std::make_unique<Relay>(target_port, [this](const std::string& head) {
    std::lock_guard lk(m_);
    heads_.push_back(head);
    return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
  });
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lk(m_);
  return heads_;
}

std::vector<std::string> ConnectProxy::hosts() const {
  std::vector<std::string> out;
  for (const auto& h : heads()) {
    // "CONNECT host:port HTTP/1.1"
    const auto sp1 = h.find(' '), sp2 = h.find(' ', sp1 + 1);
    // In "CONNECT a:443 HTTP/1.1" the spaces are at 7 and 13, which gives the 5 characters from 8.
    out.push_back(h.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  return out;
}

void ConnectProxy::clear() {
  std::lock_guard lk(m_);
  heads_.clear();
}

}  // namespace peers
