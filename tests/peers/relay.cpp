/*
 * Copies bytes between each accepted client and a fresh connection to the target port, with one
 * acceptor thread and one pump thread per pair. Tests steer the pumps through atomics and through
 * cut(), which walks the list of open sockets under the mutex. A pump closes its own two sockets;
 * cut() only shuts them down. Destruction ends the acceptor first, so no pair can be added after
 * the rest are cut.
 */
#include "peers/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace peers {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// An empty greeter makes accept_loop() connect clients to the target at once.
Relay::Relay(int target_port) : Relay(target_port, {}) {}

Relay::Relay(int target_port, Greet greet) : greet_(std::move(greet)), target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("relay: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Relay::~Relay() {
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  // cut() gives the lock back before the joins, because each pump takes it to leave.
  cut();
  for (auto& t : threads_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Relay::cut() {
  std::lock_guard lk(m_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void Relay::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (stopping_ || fds[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Runs on the acceptor thread, so clients are greeted one at a time. A client in this stage is
    // not yet in open_, and cut() does not reach it.
    if (greet_ && !greeted(client)) {
      ::close(client);
      continue;
    }
    int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(target_port_);
    if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      if (target >= 0) ::close(target);
      continue;
    }
    std::lock_guard lk(m_);
    open_.push_back(client);
    open_.push_back(target);
    threads_.emplace_back([this, client, target] { pump(client, target); });
  }
}

// False drops the client: it closed, stayed quiet for 30 s before a byte, the relay is stopping,
// or the answer could not be sent.
bool Relay::greeted(int client) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    // Byte by byte: what follows the head belongs to the target. The wake pipe ends the wait.
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, 30'000) <= 0 || fds[1].revents || ::recv(client, &c, 1, 0) != 1) return false;
    head += c;
  }
  const std::string answer = greet_(head);
  return send_all(client, answer.data(), answer.size());
}

void Relay::pump(int client, int target) {
  char buf[16384];
  // A side that reached its end while the relay was silent is no longer read; the other is
  // kept open, since a vanished peer closes nothing.
  bool ended[2] = {false, false};
  // While relaying, the end of either side closes both. While silent, the pair lasts until both
  // sides have ended or the relay stops.
  for (bool open = true; open && !(ended[0] && ended[1]);) {
    // The wake pipe stays readable once the relay stops.
    pollfd fds[3] = {{ended[0] ? -1 : client, POLLIN, 0}, {ended[1] ? -1 : target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) break;
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      // An ended side has descriptor -1 in the poll set; poll ignores it and leaves its revents 0.
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      const bool down = fds[i].fd == target;
      // Counted before the silence check, so dropped reads count too.
      if (!down && n > 0) ++client_reads_;
      if (silent_) {
        if (n <= 0) ended[i] = true;
        continue;
      }
      if (n <= 0) {
        open = false;
        break;
      }
      // The exchange takes the request, so one chunk is hit even with several pumps. The middle
      // byte changes: index 2 of 5, index 0 of 1. During silence this point is not reached and the
      // request stays pending.
      if (down && corrupt_.exchange(false)) buf[n / 2] ^= 0x5a;
      if (down) to_client_ += static_cast<std::size_t>(n);
      open = send_all(down ? client : target, buf, static_cast<std::size_t>(n));
    }
  }
  std::lock_guard lk(m_);
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(target, SHUT_RDWR);
  // Unlisted under the same lock as the close, so cut() cannot hit a reused descriptor number.
  std::erase(open_, client);
  std::erase(open_, target);
  ::close(client);
  ::close(target);
}

}  // namespace peers
