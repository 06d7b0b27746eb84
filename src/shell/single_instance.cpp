/*
 * Lets one process per runtime folder become the running instance and passes the arguments and
 * working directory of a later start to it. Holding a file lock decides who is first; a Unix
 * socket beside the lock file carries the message. A start that finds the lock taken connects,
 * sends JSON, ends its sending side and waits for a short acknowledgement. The winner gets an
 * Instance owning both descriptors, whose thread accepts connections after listen() and posts each
 * decoded message to the app's main loop.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/paths.hpp"
#include "shell/app.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace shell::single_instance {

namespace {

constexpr const char* kAck = "ok";

void set_timeouts(int fd) {
  timeval tv{};
  // Splits milliseconds into whole seconds and the rest in microseconds: a count of 2500 would
  // give 2 s and 500000 us.
  tv.tv_sec = kIoTimeout.count() / 1000;
  tv.tv_usec = (kIoTimeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The kernel supplies the peer's credentials, so nothing the peer sends can alter them. Both ends
// use this check, and a failed lookup counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

std::optional<sockaddr_un> address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  // The path needs room for its terminating NUL, so a length equal to the array's size is already
  // too long.
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // An expired send timeout also ends here. MSG_NOSIGNAL turns a vanished peer into an error
    // return instead of a SIGPIPE that could end the process.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side; false on timeout, error or more than `limit` bytes.
bool read_all(int fd, std::string& out, std::size_t limit) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked before appending, so `out` never grows past the limit; exactly `limit` bytes are
    // still accepted.
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

enum class Handed { Yes, NobodyListens, Failed };

Handed hand_over(const fs::path& socket_path, const Handoff& mine, std::string& error) {
  auto addr = address_of(socket_path);
  if (!addr) {
    error = "the runtime folder's path is too long for a socket";
    return Handed::Failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return Handed::Failed;
  }
  struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // No socket file, or a file nobody listens on: the lock's holder may be between locking and
    // listening, or on its way out. claim() retries only this outcome.
    if (errno == ENOENT || errno == ECONNREFUSED) return Handed::NobodyListens;
    error = std::strerror(errno);
    return Handed::Failed;
  }
  // The folder is ours alone, but the listener must be too before it gets our arguments.
  if (!peer_is_us(fd)) {
    error = "the running instance belongs to another user";
    return Handed::Failed;
  }
  set_timeouts(fd);
  std::string reply;
  // The message has no length prefix, so shutting down the sending side is what ends the
  // listener's read_all(). Without it both sides would wait for each other until a timeout.
  if (!write_all(fd, encode(mine)) || ::shutdown(fd, SHUT_WR) != 0 ||
      !read_all(fd, reply, 16) || reply != kAck) {
    error = "the running instance did not answer";
    return Handed::Failed;
  }
  return Handed::Yes;
}

}  // namespace

std::string encode(const Handoff& h) {
  nlohmann::json args = nlohmann::json::array();
  for (std::size_t i = 0; i < h.args.size() && i < kMaxHandedArgs; ++i) {
    // Cut by bytes first, which may split a character; the conversion that follows deals with the
    // broken tail.
    std::string a = h.args[i].substr(0, kMaxHandedArgBytes);
    args.push_back(text::lossy_utf8(a));
  }
  nlohmann::json msg = {{"args", std::move(args)}, {"cwd", text::lossy_utf8(h.cwd)}};
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handoff> decode(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes) return std::nullopt;
  // With exceptions off, malformed or empty input yields a discarded value, which the object check
  // below rejects.
  auto msg = nlohmann::json::parse(bytes, nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  auto args = msg.find("args");
  auto cwd = msg.find("cwd");
  if (args == msg.end() || !args->is_array() || cwd == msg.end() || !cwd->is_string())
    return std::nullopt;
  Handoff h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

fs::path folder(const std::string& identifier) { return platform::runtime_dir() / identifier; }

// Ends in one of four ways: `first` holds the new Instance, `handed_off` is set, `other_running`
// is set with an error, or there is only an error. The lock descriptor is closed on every return
// after it opens, except when the Instance takes it over.
Claim claim(const fs::path& dir, const Handoff& mine) {
  Claim c;
  if (auto r = platform::ensure_private_dir(dir, 0700); !r) {
    c.error = r.error();
    return c;
  }
  const fs::path lock_path = dir / kLockName;
  const fs::path socket_path = dir / kSocketName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    c.error = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return c;
  }
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // The kernel drops this lock once its descriptors are closed, even after a crash, so a
    // leftover lock file blocks nobody.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // We hold the lock: whatever socket file is there was left by an instance now gone.
      auto addr = address_of(socket_path);
      int fd = addr ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
      if (fd >= 0) {
        ::unlink(socket_path.c_str());
        // Permissions are narrowed before listen(), as connections are refused until then.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
            ::chmod(socket_path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0) {
          c.first = std::make_unique<Instance>(lock_fd, fd, socket_path);
          return c;
        }
        c.error = "cannot listen on " + socket_path.string() + ": " + std::strerror(errno);
        ::close(fd);
      } else {
        c.error = addr ? std::string(std::strerror(errno))
                       : "the runtime folder's path is too long for a socket";
      }
      ::close(lock_fd);
      return c;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      c.error = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
      ::close(lock_fd);
      return c;
    }
    std::string error;
    switch (hand_over(socket_path, mine, error)) {
      case Handed::Yes:
        ::close(lock_fd);
        c.handed_off = true;
        return c;
      case Handed::Failed:
        ::close(lock_fd);
        c.other_running = true;
        c.error = error;
        return c;
      case Handed::NobodyListens:
        std::this_thread::sleep_for(kRetryStep);  // starting up, or just gone: look again
        break;
    }
  }
  ::close(lock_fd);
  // Every attempt found the lock unavailable but no listener, so another instance is assumed to be
  // there.
  c.other_running = true;
  c.error = "the running instance did not answer";
  return c;
}

Instance::Instance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The lock is released last. Released earlier, a new start could bind its own socket at this path
// and have it unlinked here.
Instance::~Instance() {
  stop();
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

// Does nothing while the thread runs. The members it reads are set before it starts, and `app`
// must outlive it.
void Instance::listen(App& app, std::function<void(App&, Handoff)> on_second) {
  if (thread_.joinable()) return;
  app_ = &app;
  on_second_ = std::move(on_second);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    spdlog::warn("second starts will not be heard: {}", std::strerror(errno));
    return;
  }
  thread_ = std::thread([this] { catch_panic([&] { serve(); }); });
}

void Instance::stop() {
  if (!thread_.joinable()) return;
  // One byte makes the wake pipe readable and ends the poll. The pipe is closed only after the
  // join, since the thread still polls it until then.
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void Instance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listening socket, so a stop wins over a waiting connection.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void Instance::answer(int fd) {
  if (!peer_is_us(fd)) {
    spdlog::warn("refused a second start from another user");
    return;
  }
  set_timeouts(fd);
  std::string msg;
  if (!read_all(fd, msg, kMaxMessageBytes)) return;
  auto h = decode(msg);
  if (!h) return;
  // The callback is copied and the message moved into the task, so neither depends on this call's
  // locals.
  app_->main_loop().post([app = app_, fn = on_second_, h = std::move(*h)]() mutable {
    fn(*app, std::move(h));
  });
  // Sent once the task is posted, without waiting for the callback's result. The caller's closing
  // of `fd` then ends the other side's read.
  write_all(fd, kAck);
}

}  // namespace shell::single_instance
