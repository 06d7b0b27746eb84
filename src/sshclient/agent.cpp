/*
 * Talks to an SSH agent over its Unix socket, and can stand between a client and that agent while
 * offering a single key. Each message is a four-byte length and a body; Raw::call sends one and
 * reads the answer under one deadline, which an Abort can cut short. OneKeyAgent answers key
 * listings itself from its own thread and passes sign requests on through its Raw. Worker runs
 * blocking jobs on a thread and signals their end through a pipe that a coroutine can wait on.
 */
#include "sshclient/agent.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sshclient::agent {

namespace {

constexpr uint8_t kFailure = 5, kRequestIdentities = 11, kIdentitiesAnswer = 12, kSignRequest = 13;
constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

// Writes the highest byte first, as get_u32 reads it: 258 becomes 00 00 01 02.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}
void put_str(std::string& s, const std::string& v) {
  put_u32(s, static_cast<uint32_t>(v.size()));
  s += v;
}
// The caller must make sure that four bytes exist at `at`. The cast matters because char may be
// signed, and a byte such as 0xff would otherwise spread ones over the higher bits.
uint32_t get_u32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
// Moves `at` past the string only on success. With 00 00 00 03 "abc" at 0, out is "abc" and at
// becomes 7; a length that runs past the end gives false and leaves both as they were.
bool get_str(std::string_view s, size_t& at, std::string& out) {
  if (at + 4 > s.size()) return false;
  auto n = get_u32(s, at);
  if (at + 4 + n > s.size()) return false;
  out.assign(s.substr(at + 4, n));
  at += 4 + n;
  return true;
}
std::string framed(const std::string& body) {
  std::string m;
  put_str(m, body);
  return m;
}

// Waits until `fd` is ready for `events`, the deadline passes or the abort fires.
enum class Io { ok, failed, timed_out, aborted };
Io wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline, const Abort* abort) {
  for (;;) {
    // Worked out again in each round, so that signals cannot stretch the deadline. Less than a
    // whole millisecond left rounds to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Io::timed_out;
    // poll skips a negative descriptor, so having no abort needs no separate call.
    pollfd p[2] = {{fd, events, 0}, {abort ? abort->fd() : -1, POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(left.count()));
    if (r == 0) return Io::timed_out;
    if (r < 0) {
      if (errno == EINTR) continue;
      return Io::failed;
    }
    // Looked at before `fd`, so an abort wins when both are ready.
    if (p[1].revents) return Io::aborted;
    return Io::ok;
  }
}

// Reads or writes all of `n` bytes before the deadline.
Io io_all(int fd, char* buf, size_t n, bool write, std::chrono::steady_clock::time_point deadline,
          const Abort* abort = nullptr) {
  size_t done = 0;
  while (done < n) {
    if (auto w = wait_fd(fd, static_cast<short>(write ? POLLOUT : POLLIN), deadline, abort); w != Io::ok) return w;
    ssize_t k = write ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL) : ::recv(fd, buf + done, n - done, 0);
    if (k <= 0) return Io::failed;
    done += static_cast<size_t>(k);
  }
  return Io::ok;
}

// One framed message body, or nothing.
std::expected<std::string, Io> read_message(int fd, std::chrono::steady_clock::time_point deadline,
                                            const Abort* abort = nullptr) {
  char len[4];
  if (auto r = io_all(fd, len, 4, false, deadline, abort); r != Io::ok) return std::unexpected(r);
  auto n = get_u32(std::string_view(len, 4), 0);
  // The length is checked before memory is taken for it. Refusing 0 also means a returned body has
  // a first byte, which serve() reads without asking.
  if (n == 0 || n > kMaxMessage) return std::unexpected(Io::failed);
  std::string body(n, '\0');
  if (auto r = io_all(fd, body.data(), n, false, deadline, abort); r != Io::ok) return std::unexpected(r);
  return body;
}

bool make_pipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

}  // namespace

bool Identity::is_certificate() const {
  size_t at = 0;
  std::string type;
  if (!get_str(blob, at, type)) return false;
  return type.size() > kCertSuffix.size() && type.ends_with(kCertSuffix);
}

Abort::Abort() {
  if (!make_pipe(pipe_)) pipe_[0] = pipe_[1] = -1;
}

Abort::~Abort() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void Abort::fire() {
  // The exchange lets only the first call write. wait_fd polls this pipe without reading it, so
  // the byte stays and later waits on the same Abort end at once too.
  if (fired_.exchange(true) || pipe_[1] < 0) return;
  const char one = 1;
  (void)!::write(pipe_[1], &one, 1);
}

Raw::~Raw() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::string> Raw::call(const std::string& request, std::chrono::milliseconds limit,
                                                  const char* timeout_text, const Abort* abort) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto failed = [&](Io why) -> std::unexpected<std::string> {
    if (why == Io::timed_out) return std::unexpected(std::string(timeout_text));
    if (why == Io::aborted) return std::unexpected(std::string(kAbortedText));
    return std::unexpected(std::string("the SSH agent closed the connection"));
  };
  auto m = framed(request);
  if (auto w = io_all(fd_, m.data(), m.size(), true, deadline, abort); w != Io::ok) return failed(w);
  auto r = read_message(fd_, deadline, abort);
  if (!r) return failed(r.error());
  return *r;
}

std::expected<Raw, std::string> open_raw(const Abort* abort) {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (!path || !*path) return std::unexpected("SSH_AUTH_SOCK is not set");
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // An equal length is refused as well, since strcpy also needs room for the closing zero.
  if (std::strlen(path) >= sizeof a.sun_path) return std::unexpected("SSH_AUTH_SOCK is too long");
  std::strcpy(a.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("couldn't open the SSH agent: ") + std::strerror(errno));
  // Takes the descriptor before connecting, so that the error returns below close it.
  Raw raw(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN)
      return std::unexpected(std::string("couldn't open the SSH agent: ") + std::strerror(errno));
    auto w = wait_fd(fd, POLLOUT, std::chrono::steady_clock::now() + kOpenLimit, abort);
    if (w == Io::aborted) return std::unexpected(std::string(kAbortedText));
    if (w != Io::ok) return std::unexpected("timed out opening the SSH agent");
    // Being writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // worked.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) return std::unexpected(std::string("couldn't open the SSH agent: ") + std::strerror(err));
  }
  return raw;
}

std::expected<std::vector<Identity>, std::string> list_identities(Raw& agent, const Abort* abort) {
  auto r = agent.call(std::string(1, static_cast<char>(kRequestIdentities)), kListLimit, "timed out listing keys",
                      abort);
  if (!r) return std::unexpected(r.error());
  const std::string& b = *r;
  // A listing starts with one type byte and a four-byte count, so five bytes are the least, and
  // the first key begins at 5.
  if (b.size() < 5 || static_cast<uint8_t>(b[0]) != kIdentitiesAnswer)
    return std::unexpected("the SSH agent refused to list its keys");
  auto n = get_u32(b, 1);
  size_t at = 5;
  std::vector<Identity> out;
  for (uint32_t i = 0; i < n; ++i) {
    Identity id;
    if (!get_str(b, at, id.blob) || !get_str(b, at, id.comment))
      return std::unexpected("the SSH agent sent a malformed key list");
    out.push_back(std::move(id));
  }
  return out;
}

OneKeyAgent::OneKeyAgent(Raw real, std::vector<Identity> keys, std::shared_ptr<Abort> abort)
    : real_(std::move(real)), keys_(std::move(keys)), abort_(std::move(abort)) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
    server_ = sv[0];
    client_ = sv[1];
    thread_ = std::thread([this] { serve(); });
  }
}

// The order matters: the flag and the shutdown get serve() out of its loop, and the socket is
// closed only after the join, so the thread never uses a reused number. A sign request under way
// can hold the join until it is answered, aborted or out of time.
OneKeyAgent::~OneKeyAgent() {
  stop_ = true;
  if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (server_ >= 0) ::close(server_);
}

std::string OneKeyAgent::last_error() {
  std::lock_guard lk(m_);
  return error_;
}

void OneKeyAgent::serve() {
  using namespace std::chrono;
  while (!stop_) {
    pollfd p{server_, POLLIN, 0};
    // Wakes every 200 ms to look at stop_ even when no request comes.
    int r = ::poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    auto body = read_message(server_, steady_clock::now() + kSignLimit);
    if (!body) return;
    std::string reply;
    const auto type = static_cast<uint8_t>((*body)[0]);
    if (type == kRequestIdentities) {
      reply.push_back(static_cast<char>(kIdentitiesAnswer));
      // Read once, so the range check and the lookups use the same index. An index past the last
      // key gives an empty list.
      const size_t i = current_;
      if (i < keys_.size()) {
        put_u32(reply, 1);
        put_str(reply, keys_[i].blob);
        put_str(reply, keys_[i].comment);
      } else {
        put_u32(reply, 0);
      }
    } else if (type == kSignRequest) {
      auto signed_reply = real_.call(*body, duration_cast<milliseconds>(kSignLimit), "timed out", abort_.get());
      if (signed_reply) {
        reply = *signed_reply;
      } else {
        // The reason is kept for last_error(), which runs on another thread, while the client gets
        // a plain failure reply and does not wait in vain.
        std::lock_guard lk(m_);
        error_ = signed_reply.error();
        reply.push_back(static_cast<char>(kFailure));
      }
    } else {
      reply.push_back(static_cast<char>(kFailure));
    }
    auto m = framed(reply);
    if (io_all(server_, m.data(), m.size(), true, steady_clock::now() + kSignLimit) != Io::ok) return;
  }
}

Worker::Worker(const boost::asio::any_io_executor& ex) : done_(ex) {
  if (!make_pipe(pipe_)) throw std::system_error(errno, std::system_category(), "pipe");
  done_.assign(pipe_[0]);  // closed by the descriptor
  thread_ = std::thread([this] { loop(); });
}

// A job already submitted still runs before the thread ends. The write end is closed after the
// join because loop() writes to it; the read end belongs to done_.
Worker::~Worker() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
  ::close(pipe_[1]);
}

// There is one slot, so a job not yet picked up is replaced by the next. Wait for finished()
// between submissions.
void Worker::submit(std::function<void()> job) {
  {
    std::lock_guard lk(m_);
    job_ = std::move(job);
  }
  cv_.notify_one();
}

void Worker::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [&] { return stop_ || job_; });
      if (!job_) return;
      job = std::move(job_);
      job_ = nullptr;
    }
    // Runs without the lock, so submit() and the destructor are not held up by a long job.
    job();
    const char one = 1;
    (void)!::write(pipe_[1], &one, 1);
  }
}

// Tries the read first, as the job may have ended before anyone waited. Each call takes one byte,
// which stands for one finished job, and a wake-up without a byte just waits again.
boost::asio::awaitable<void> Worker::finished() {
  for (;;) {
    char b;
    if (::read(pipe_[0], &b, 1) == 1) co_return;
    boost::system::error_code ec;
    co_await done_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

}  // namespace sshclient::agent
