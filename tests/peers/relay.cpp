#include "peers/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace peers {

namespace {

int connect_local(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool send_all(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

Relay::Relay(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 8) == 0 &&
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void Relay::run() {
  struct Pair {
    int client, server;
    bool ended[2] = {false, false};  // that side has reached its end
  };
  std::vector<Pair> pairs;
  char buf[65536];
  while (!stop_) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& p : pairs) {
      fds.push_back({p.ended[0] ? -1 : p.client, POLLIN, 0});
      fds.push_back({p.ended[1] ? -1 : p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      int c = ::accept(listener_, nullptr, nullptr);
      int s = c >= 0 ? connect_local(target_port_) : -1;
      if (s >= 0) pairs.push_back({c, s, {false, false}});
      else if (c >= 0) ::close(c);
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        if (!(fds[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = side ? pairs[i].server : pairs[i].client, to = side ? pairs[i].client : pairs[i].server;
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (side == 0 && n > 0) ++client_reads_;
        if (n <= 0) pairs[i].ended[side] = true;
        // While silent, nothing is forwarded and nothing is closed.
        if (silent_) continue;
        if (n <= 0 || !send_all(to, buf, n)) {
          pairs[i].ended[side] = true;
          ::shutdown(to, SHUT_WR);
          ::shutdown(from, SHUT_RD);
        }
      }
    }
  }
  for (auto& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace peers
