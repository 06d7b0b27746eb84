/*
 * Plays the server side of a connection on the calling thread, with blocking reads that give up
 * after a quiet spell. Readers take bytes from a shared buffer first and leave there what they did
 * not ask for, so read_until() and read_exact() can be mixed freely. A client can connect before
 * accept() is called, since the kernel queues it.
 */
#include "peers/scripted_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace peers {

namespace {
// Applies to each wait, not to a whole read: every arriving chunk starts it anew.
constexpr int kHangGuardMs = 30'000;
}

ScriptedListener::ScriptedListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 4);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

ScriptedListener::~ScriptedListener() {
  close_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool ScriptedListener::accept() {
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, kHangGuardMs) != 1) return false;
  // Done after the wait, so a timeout leaves the earlier connection in place.
  close_client();
  client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  pending_.clear();
  return client_fd_ >= 0;
}

bool ScriptedListener::wait_readable() {
  pollfd p{client_fd_, POLLIN, 0};
  // poll also reports a hang-up as ready; the read that follows then sees the end.
  return ::poll(&p, 1, kHangGuardMs) == 1;
}

std::string ScriptedListener::read_until(std::string_view needle) {
  while (pending_.find(needle) == std::string::npos) {
    char buf[4096];
    if (client_fd_ < 0 || !wait_readable()) break;
    const ssize_t n = ::read(client_fd_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  const auto at = pending_.find(needle);
  // With "ab\ncd" buffered and "\n" as needle, the match is at 2 and the cut at 3: "ab\n" is
  // returned and "cd" stays.
  const std::size_t cut = at == std::string::npos ? pending_.size() : at + needle.size();
  std::string out = pending_.substr(0, cut);
  pending_.erase(0, cut);
  return out;
}

std::string ScriptedListener::read_exact(std::size_t n) {
  while (pending_.size() < n) {
    char buf[4096];
    if (client_fd_ < 0 || !wait_readable()) break;
    const ssize_t got = ::read(client_fd_, buf, sizeof buf);
    if (got <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
  // Shorter than n when the connection ended or the wait ran out.
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

bool ScriptedListener::wait_closed() {
  for (;;) {
    char buf[4096];
    if (client_fd_ < 0 || !wait_readable()) return false;
    const ssize_t n = ::read(client_fd_, buf, sizeof buf);
    if (n == 0) return true;
    // A reset counts as closed too; an interrupted read is tried again.
    if (n < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

void ScriptedListener::send(std::string_view bytes) {
  while (!bytes.empty() && client_fd_ >= 0) {
    const ssize_t n = ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ScriptedListener::finish_sending() {
  if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_WR);
}

void ScriptedListener::close_client() {
  if (client_fd_ >= 0) ::close(client_fd_);
  // With -1 a second close does nothing, and the readers and send() see that there is no client.
  client_fd_ = -1;
}

}  // namespace peers
