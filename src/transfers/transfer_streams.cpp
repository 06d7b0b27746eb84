// The byte streams of a copy on the three back ends and the `ssh` children that carry them on
// the OpenSSH engine.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/blocking.hpp"
#include "base/as_tuple.hpp"
#include "files/local_fs.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "ssh/ssh.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using namespace asio::experimental::awaitable_operators;

namespace transfers {

namespace {

using shell::tuple_awaitable;
constexpr auto kExitPoll = std::chrono::milliseconds(5);
constexpr const char* kSshHint =
    ". File transfers for this host use a separate non-interactive connection, so they need key or agent "
    "authentication.";

std::string errno_text(int e) { return std::strerror(e); }

// Reads a pipe to its end (or until cancelled), keeping what it read.
asio::awaitable<void> drain(asio::posix::stream_descriptor& d, std::string& into) {
  char buf[kPipeBuffer];
  for (;;) {
    auto [ec, n] = co_await d.async_read_some(asio::buffer(buf), tuple_awaitable);
    into.append(buf, n);
    if (ec) co_return;
  }
}

// The standard output of an `ssh` child, buffered.
class PipeReader : public ByteReader {
 public:
  PipeReader(asio::any_io_executor ex, int fd) : d_(ex, fd) {}
  // Refills only when the buffer is empty, so reading one byte at a time costs no system call per
  // byte, and what follows the size line stays buffered for the next read. An empty string means
  // the end of the output.
  asio::awaitable<Result<std::string>> read(size_t max) override {
    if (buffer_.empty() && !eof_) {
      buffer_.resize(kPipeBuffer);
      auto [ec, n] = co_await d_.async_read_some(asio::buffer(buffer_), tuple_awaitable);
      // Cut to what arrived before the error check: a failed or final read gives 0, and the zero
      // bytes resize added must not pass for output.
      buffer_.resize(n);
      if (ec == asio::error::eof) eof_ = true;
      else if (ec) co_return std::unexpected(ec.message());
    }
    const size_t n = std::min(max, buffer_.size());
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    co_return out;
  }

 private:
  asio::posix::stream_descriptor d_;
  std::string buffer_;
  bool eof_ = false;
};

// The standard input of an `ssh` child; a gone reader fails the write instead of raising SIGPIPE.
class PipeWriter : public ByteWriter {
 public:
  PipeWriter(asio::any_io_executor ex, int fd, std::shared_ptr<uint64_t> written)
      : d_(ex, fd), written_(std::move(written)) {
    // The write below depends on this: a full pipe must answer EAGAIN so that the coroutine can
    // wait, where a blocking descriptor would hold up the whole thread.
    d_.non_blocking(true);
  }
  // Tries the pipe first and waits for room only when it is full. It may take just part of the
  // bytes and return that count, so write_all calls again with the rest; the shared counter grows
  // by the same amount.
  asio::awaitable<Result<size_t>> write(std::string_view bytes) override {
    for (;;) {
      if (!d_.is_open()) co_return std::unexpected(std::string("the pipe is closed"));
      const long n = platform::write_no_sigpipe(d_.native_handle(), bytes.data(), bytes.size());
      if (n > 0) {
        *written_ += static_cast<uint64_t>(n);
        co_return static_cast<size_t>(n);
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) co_return std::unexpected(errno_text(errno));
      if (n < 0 && errno == EINTR) continue;
      auto [ec] = co_await d_.async_wait(asio::posix::stream_descriptor::wait_write, tuple_awaitable);
      if (ec) co_return std::unexpected(ec.message());
    }
  }
  asio::awaitable<Answer> shutdown() override {
    boost::system::error_code ec;
    d_.close(ec);
    if (ec) co_return std::unexpected(ec.message());
    co_return Answer{};
  }

 private:
  asio::posix::stream_descriptor d_;
  std::shared_ptr<uint64_t> written_;
};

// A local file; the blocking calls run on the blocking pool.
class LocalFile : public ByteReader, public ByteWriter {
 public:
  // Takes ownership of fd: shutdown closes it, or the destructor if shutdown never ran.
  LocalFile(asio::thread_pool& pool, int fd) : pool_(pool), fd_(fd) {}
  ~LocalFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  asio::awaitable<Result<std::string>> read(size_t max) override {
    const int fd = fd_;
    auto job = shell::run_blocking(pool_, [fd, max]() -> Result<std::string> {
      std::string buf(max, '\0');
      for (;;) {
        const ssize_t n = ::read(fd, buf.data(), max);
        if (n >= 0) {
          buf.resize(static_cast<size_t>(n));
          return buf;
        }
        if (errno != EINTR) return std::unexpected(errno_text(errno));
      }
    });
    co_return co_await std::move(job);
  }
  asio::awaitable<Result<size_t>> write(std::string_view bytes) override {
    const int fd = fd_;
    // The job holds a view and not a copy, so the caller must keep the bytes alive until this
    // finishes; write_all does so by owning its string.
    auto job = shell::run_blocking(pool_, [fd, bytes]() -> Result<size_t> {
      for (;;) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) return std::unexpected(std::string("the file took no bytes"));
        if (errno != EINTR) return std::unexpected(errno_text(errno));
      }
    });
    co_return co_await std::move(job);
  }
  // The data reaches the disk before the file counts as written.
  asio::awaitable<Answer> shutdown() override {
    // Taking the descriptor out first leaves -1 behind, so the destructor cannot close a number
    // that may by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    auto job = shell::run_blocking(pool_, [fd]() -> Answer {
      const int synced = ::fsync(fd) == 0 ? 0 : errno;
      const int closed = ::close(fd) == 0 ? 0 : errno;
      if (synced || closed) return std::unexpected(errno_text(synced ? synced : closed));
      return {};
    });
    co_return co_await std::move(job);
  }

 private:
  asio::thread_pool& pool_;
  int fd_;
};

// An open file of the SFTP channel; its handle is closed when it goes.
class SftpFile : public ByteReader, public ByteWriter {
 public:
  // reader_ and writer_ are built from client_ and handle_, not from the moved-from parameters, so
  // those two must stay declared ahead of them.
  SftpFile(std::shared_ptr<sftp::Client> c, std::string handle, uint64_t start)
      : client_(std::move(c)), handle_(std::move(handle)), reader_(client_, handle_, start),
        writer_(client_, handle_, start) {}
  ~SftpFile() override {
    if (open_) asio::co_spawn(client_->strand(), client_->close_handle(handle_), asio::detached);
  }
  asio::awaitable<Result<std::string>> read(size_t max) override {
    auto reading = reader_.read(max);
    auto r = co_await std::move(reading);
    if (!r) co_return std::unexpected(r.error().message);
    co_return std::move(*r);
  }
  asio::awaitable<Result<size_t>> write(std::string_view bytes) override {
    auto writing = writer_.write(std::string(bytes));
    auto r = co_await std::move(writing);
    if (!r) co_return std::unexpected(r.error().message);
    // A short tail goes out now too: what a write took is on its way to the server.
    auto pushing = writer_.push();
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return std::unexpected(pushed.error().message);
    co_return bytes.size();
  }
  std::optional<uint64_t> acknowledged() const override { return writer_.acknowledged(); }
  asio::awaitable<Answer> shutdown() override {
    auto finishing = writer_.finish();
    auto finished = co_await std::move(finishing);
    // Cleared before the close so the destructor does not close the handle a second time. The
    // handle is closed even if finish failed, and that earlier error is the one returned.
    open_ = false;
    auto closing = client_->close_handle(handle_);
    auto closed = co_await std::move(closing);
    if (!finished) co_return std::unexpected(finished.error().message);
    if (!closed) co_return std::unexpected(closed.error().message);
    co_return Answer{};
  }

 private:
  std::shared_ptr<sftp::Client> client_;
  std::string handle_;
  sftp::Reader reader_;
  sftp::Writer writer_;
  bool open_ = true;
};

std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", mode & 07777);
  return buf;
}

// The permission bits of a new file: the source's less group and other write.
uint32_t new_file_bits(std::optional<uint32_t> source, uint32_t otherwise) {
  // A source of 0775 gives 0755 and 0666 gives 0644; set-id and sticky bits are dropped by the
  // 0777 mask.
  return source ? (*source & 0777 & ~uint32_t{022}) : otherwise;
}

// A local path opened without blocking (a FIFO never hangs the open) and checked to be a regular
// file on the handle itself.
Result<int> open_regular(const std::string& path, int flags, const char* verb) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected("EEXIST: " + path + " already exists");
    return std::unexpected(std::string(verb) + " " + path + ": " + errno_text(errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::string(verb) + " " + path + ": " +
                           (S_ISREG(st.st_mode) ? errno_text(e) : std::string("not a regular file")));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<uint32_t> local_mode(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode & 0777);
}

// Accepts the byte count wc prints, with blanks around it or one leading plus; anything else, bad
// UTF-8 included, is refused. Twenty digits is the length of the largest uint64_t.
std::optional<uint64_t> size_line(std::string_view line) {
  std::string s = text::lossy_utf8(line);
  if (s != line) return std::nullopt;
  std::string_view t = text::trim(s);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks before multiplying, so v never wraps. For 18446744073709551616 the last step has v =
    // 1844674407370955161 and d = 6, and the limit (UINT64_MAX - 6) / 10 is 1844674407370955160,
    // so it is refused; a last digit of 5 still fits.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}


// The reader's descriptor from `offset`, with the file's whole size.
Result<std::pair<int, uint64_t>> open_local_read(const std::string& path, uint64_t offset) {
  auto fd = open_regular(path, O_RDONLY, "Cannot read");
  if (!fd) return std::unexpected(fd.error());
  struct stat st{};
  const uint64_t size = ::fstat(*fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // Seeking past the end succeeds on a regular file; the next read then gives the empty string
  // that marks the end. The size returned stays the whole file's, not what is left after offset.
  if (offset > 0 && ::lseek(*fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    const int e = errno;
    ::close(*fd);
    return std::unexpected(path + ": " + errno_text(e));
  }
  return std::pair{*fd, size};
}

// The target a local write replaces: a link to a file is followed, so the file it names is the
// one replaced; anything but a regular file or nothing is refused.
Result<std::string> local_target(const std::string& path, bool exclusive) {
  struct stat entry{}, st{};
  // lstat sees the entry itself, so exclusive also refuses a link whose target is gone. Without
  // exclusive such a link fails at the stat below, and ENOENT here means a plain new file.
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return path;
    return std::unexpected("Cannot write " + path + ": " + errno_text(errno));
  }
  if (exclusive) return std::unexpected("EEXIST: " + path + " already exists");
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Cannot write " + path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("Cannot write " + path + ": not a regular file");
  if (!S_ISLNK(entry.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::unexpected("Cannot write " + path + ": " + errno_text(errno));
  std::string out(real);
  std::free(real);
  return out;
}

// The partial, owner-only: created afresh at offset 0, continued otherwise.
Result<int> open_local_write(const std::string& path, uint64_t offset) {
  const std::string part = local_partial(path);
  // A continued partial is opened without O_CREAT: if it has vanished, the open fails, where a
  // fresh file sought to offset would begin with a hole. O_NOFOLLOW refuses a partial that is
  // itself a link.
  const int flags = offset > 0 ? O_WRONLY | O_NOFOLLOW : O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  const int fd = ::open(part.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Cannot write " + path + ": " + errno_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)) {
    const int e = errno;
    ::close(fd);
    return std::unexpected("Cannot write " + path + ": " + (S_ISREG(st.st_mode) ? errno_text(e) : "not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// umask(2) can only be read by setting it, which would briefly change it for the other threads, so
// the value is taken from /proc. If the file or its Umask line is missing, 022 is assumed.
mode_t process_umask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  unsigned m = 022;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &m) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(m);
}

// The complete partial takes the target's name: the old file's permission bits, or for a new
// file the source's less group and other write.
Answer commit_local(const Sink& sink) {
  const std::string& part = sink.partial;
  const std::string& path = sink.label;
  struct stat old{};
  mode_t bits;
  // An existing target keeps its own bits, even if the source has others. With neither an old file
  // nor a source mode, the umask decides: 0666 under 022 gives 0644.
  if (::stat(path.c_str(), &old) == 0) bits = old.st_mode & 0777;
  else if (sink.mode) bits = static_cast<mode_t>(*sink.mode & 0777 & ~022);
  else bits = 0666 & ~process_umask();
  Answer done;
  // Permissions are set before the rename, so the target does not appear under its name with the
  // partial's owner-only bits.
  if (::chmod(part.c_str(), bits) != 0) done = std::unexpected(path + ": " + errno_text(errno));
  else if (sink.exclusive) {
    if (auto moved = local_fs::rename_noreplace(part, path); !moved)
      done = std::unexpected(moved.error() == EEXIST ? "EEXIST: " + path + " already exists"
                                                     : "Cannot write " + path + ": " + errno_text(moved.error()));
  } else if (::rename(part.c_str(), path.c_str()) != 0) {
    done = std::unexpected("Cannot write " + path + ": " + errno_text(errno));
  }
  if (!done) ::unlink(part.c_str());
  return done;
}

}  // namespace

asio::awaitable<Result<Source>> open_local_source(shell::App& app, std::string path, uint64_t offset) {
  auto& pool = app.runtime().blocking();
  auto job = shell::run_blocking(pool, [path, offset]() { return open_local_read(path, offset); });
  auto opened = co_await std::move(job);
  if (!opened) co_return std::unexpected(opened.error());
  co_return Source{nullptr, std::make_shared<LocalFile>(pool, opened->first), local_mode(opened->first)};
}

// A hidden sibling in the same folder, which keeps the final rename within one filesystem:
// /a/b.txt gives /a/.b.txt followed by kPartSuffix. Sweeping, resuming and committing all find the
// partial through this name, so changing it strands partials already on disk.
std::string local_partial(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + kPartSuffix)).string();
}


asio::awaitable<Result<Sink>> open_local_sink(shell::App& app, std::string path, uint64_t offset, bool exclusive,
                                              std::optional<uint32_t> mode) {
  auto& pool = app.runtime().blocking();
  auto job = shell::run_blocking(pool, [path, offset, exclusive]() -> Result<std::pair<std::string, int>> {
    // On a continued transfer an existing target is not refused here; for an exclusive sink the
    // check is left to the no-replace rename in commit_local.
    auto target = local_target(path, exclusive && offset == 0);
    if (!target) return std::unexpected(target.error());
    auto fd = open_local_write(*target, offset);
    if (!fd) return std::unexpected(fd.error());
    return std::pair{*target, *fd};
  });
  auto opened = co_await std::move(job);
  if (!opened) co_return std::unexpected(opened.error());
  // The label is the resolved target, so a link given as path stays a link and the file behind it
  // is replaced. The partial must be derived from the same path, beside that file.
  Sink sink{nullptr, opened->first, std::make_shared<LocalFile>(pool, opened->second)};
  sink.partial = local_partial(opened->first);
  sink.exclusive = exclusive;
  sink.mode = mode;
  co_return std::move(sink);
}


// The size goes out as the first line and the content after it on the same stream;
// Endpoint::reader parses in that order. Messages go to standard error, where judge_exit picks
// them up.
const std::string_view kReaderScript =
    R"~(p=$(expand "$1"); [ -f "$p" ] || { echo "$p is not a regular file" >&2; exit 3; }; wc -c < "$p"; cat -- "$p")~";
const std::string_view kWriterScript = remote_fs::kPartWriteScript;

SshChild::SshChild(platform::Child p) : process(std::move(p)), armed(std::make_shared<std::atomic<int>>(process.pid())) {}
SshChild::~SshChild() {
  // Cancel callbacks may outlive this object; zero tells them there is nothing left to kill.
  armed->store(0);
  for (int fd : {err, out})
    if (fd >= 0) ::close(fd);
}

void SshChild::arm(JobCtl& job) const {
  // The callback holds the shared pid and not this, so it stays valid after the SshChild is gone.
  // A stored 0 fails the pid > 0 test, which matters because kill with pid 0 would signal this
  // process's own group.
  job.on_cancel([armed = armed] {
    // Its own session: the group goes with it.
    if (const int pid = armed->load(); pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  });
}

void Sink::arm(JobCtl& job) {
  ctl = job.shared_from_this();
  if (child) child->arm(job);
}

// A writing child gets an input pipe and its output is discarded; a reading child has its output
// taken here. Error output is taken in both cases for judge_exit. The input end stays in the
// process until Endpoint::writer takes it.
Result<std::unique_ptr<SshChild>> spawn_ssh(const HostConnectionInfo& info, std::string_view script,
                                            const std::vector<std::string>& args, bool write) {
  const auto cmd = ssh::batch_command(info, ssh::remote_sh(script, args));
  if (!cmd) return std::unexpected(cmd.error());
  platform::ChildSpec spec;
  spec.program = cmd->program;
  spec.args = cmd->args;
  spec.pipe_input = write;
  spec.discard_output = write;
  auto started = platform::Child::start(spec);
  if (!started)
    return std::unexpected("Could not start ssh (" + errno_text(started.error()) + "). Is the OpenSSH client installed?");
  auto child = std::make_unique<SshChild>(std::move(*started));
  child->err = child->process.take_error();
  if (!write) child->out = child->process.take_output();
  return child;
}

std::optional<std::string> judge_exit(int code, std::string_view err) {
  if (code == 0) return std::nullopt;
  const std::string text_err = text::lossy_utf8(err);
  const std::string trimmed(text::trim(text_err));
  // ssh itself exits with 255 when the connection fails, so this is tested before the general
  // case. Otherwise the remote error text wins: code 3 with text returns that text, code 3 without
  // any returns "Remote command failed (exit code 3)".
  if (code == 255) return "SSH connection failed" + (trimmed.empty() ? std::string() : ": " + trimmed) + kSshHint;
  if (!trimmed.empty()) return trimmed;
  return "Remote command failed (exit code " + std::to_string(code) + ")";
}

namespace {

// The end of a child: its exit code and error output, or why there is none.
struct ChildEnd {
  std::optional<std::string> lost;  // the wait did not end with an exit code
  int code = 0;
  std::string err;
};

// Drains the pipes first and polls for the exit after, since a child with a full error pipe would
// block and never exit. One deadline, counted from the start of the wait, covers both steps;
// passing it sets lost and leaves code without meaning.
asio::awaitable<ChildEnd> wait_child(std::unique_ptr<SshChild> child) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  ChildEnd end;
  std::string out;
  {
    asio::posix::stream_descriptor err_pipe(ex), out_pipe(ex);
    // The descriptors move to objects that close them, and -1 keeps ~SshChild from closing them
    // again. A pipe that was already taken leaves its object unopened, and drain on that ends at
    // once with an error.
    if (child->err >= 0) err_pipe.assign(std::exchange(child->err, -1));
    if (child->out >= 0) out_pipe.assign(std::exchange(child->out, -1));
    asio::steady_timer limit(ex, deadline);
    // Both pipes are read at the same time; reading one to its end first could stall a child
    // blocked on the other. Index 1 means the timer won.
    auto racing = (drain(err_pipe, end.err) && drain(out_pipe, out)) || limit.async_wait(tuple_awaitable);
    auto drained = co_await std::move(racing);
    if (drained.index() == 1) {
      end.lost = "ssh did not finish";
      co_return end;
    }
  }
  asio::steady_timer tick(ex);
  for (;;) {
    if (auto code = child->process.poll_exit()) {
      // Once the exit is collected the system may reuse the pid, so a late cancel must not signal
      // it.
      child->armed->store(0);
      end.code = *code;
      co_return end;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      end.lost = "ssh did not finish";
      co_return end;
    }
    tick.expires_after(kExitPoll);
    co_await tick.async_wait(tuple_awaitable);
  }
}

// The script never reached the target: it refused an existing one, or `ssh` itself failed.
bool untouched_by(const ChildEnd& end) { return !end.lost && (end.code == 6 || end.code == 255); }

asio::awaitable<std::pair<Answer, bool>> sink_child_end(std::unique_ptr<SshChild> child) {
  auto waiting = wait_child(std::move(child));
  auto end = co_await std::move(waiting);
  // Without an exit code nothing is known about the target, so it is not reported as untouched.
  if (end.lost) co_return std::pair{Answer(std::unexpected(*end.lost)), false};
  auto failed = judge_exit(end.code, end.err);
  co_return std::pair{failed ? Answer(std::unexpected(*failed)) : Answer{}, untouched_by(end)};
}

// The complete partial takes the target's name on the server: the old file's permission bits,
// or for a new file the source's less group and other write. Whatever fails, the partial goes
// and the target stays as it was.
asio::awaitable<Answer> commit_sftp(const Sink& sink) {
  auto client = sink.sftp;
  const std::string part = sink.partial, path = sink.label;
  auto looking = client->stat(path);
  auto old = co_await std::move(looking);
  std::string target = path;
  if (old) {
    auto looking_link = client->lstat(path);
    auto entry = co_await std::move(looking_link);
    // stat followed the link and lstat shows it. Renaming onto the resolved path replaces the file
    // and keeps the link; if realpath fails, target stays the path as given.
    if (entry && entry->type() == sftp::kTypeLink) {
      auto resolving = client->realpath(path);
      auto real = co_await std::move(resolving);
      if (real) target = *real;
    }
  }
  std::optional<std::string> refused;
  if (old && !old->is_file()) refused = path + " is not a regular file";
  if (!refused) {
    sftp::Attrs bits;
    // An old file hands on all of 07777, set-id and sticky bits included. An old file whose
    // permissions the server did not send is treated like a new one. The setstat result is
    // ignored, so a refusal does not stop the commit.
    bits.permissions = old && old->permissions ? *old->permissions & 07777 : new_file_bits(sink.mode, 0644);
    auto setting = client->setstat(part, bits);
    (void)co_await std::move(setting);
    if (sink.exclusive || !old) {
      // The protocol's own rename refuses an existing target.
      auto renaming = client->rename(part, target);
      auto renamed = co_await std::move(renaming);
      if (renamed) co_return Answer{};
      auto looking_again = client->lstat(target);
      auto there = co_await std::move(looking_again);
      refused = there ? "EEXIST: " + path + " already exists" : sftp::fs_err(path, renamed.error()).message;
    } else {
      // Two layers come back: an empty outer value means the server lacks this rename, an inner
      // error means it tried and refused. Only the first leads to the remove and rename fallback.
      auto replacing = remote_fs::sftp_posix_rename(client, part, target);
      auto replaced = co_await std::move(replacing);
      if (replaced && *replaced) co_return Answer{};
      if (replaced) {
        refused = sftp::fs_err(path, replaced->error()).message;
      } else {
        // A server without the replacing rename: the old file goes just before the new one comes.
        auto removing_old = client->remove(target);
        (void)co_await std::move(removing_old);
        auto renaming = client->rename(part, target);
        auto renamed = co_await std::move(renaming);
        if (renamed) co_return Answer{};
        refused = sftp::fs_err(path, renamed.error()).message;
      }
    }
  }
  auto removing = client->remove(part);
  (void)co_await std::move(removing);
  co_return std::unexpected(*refused);
}

// The back end is told by which field is set: sftp, then host, else a local file. Results are
// ignored, so a partial that is already gone is no error.
asio::awaitable<void> drop_partial(const Sink& sink) {
  const std::string part = sink.partial;
  if (sink.sftp) {
    auto client = sink.sftp;
    auto removing = client->remove(part);
    (void)co_await std::move(removing);
  } else if (sink.host) {
    auto job = shell::run_blocking(sink.app->runtime().blocking(), [info = *sink.host, part] {
      (void)ssh::run_batch(info, ssh::remote_sh(kRemoveScript, {part}));
    });
    co_await std::move(job);
  } else {
    ::unlink(part.c_str());
  }
}

// Runs the commit script in a second ssh command, after the writing child has ended well. It gets
// the count PipeWriter kept and, when the source mode is known, octal bits such as 644; an empty
// string stands for no known mode.
asio::awaitable<Answer> commit_openssh(const Sink& sink) {
  const std::string size = std::to_string(*sink.written);
  const std::string bits = sink.mode ? octal(new_file_bits(sink.mode, 0644)) : std::string();
  auto job = shell::run_blocking(sink.app->runtime().blocking(),
                                 [info = *sink.host, path = sink.label, replace = sink.exclusive ? "0" : "1", size,
                                  bits]() -> Answer {
                                   auto r = ssh::run_batch(info, ssh::remote_sh(remote_fs::kCommitScript,
                                                                                {path, replace, size, bits}));
                                   if (!r) return std::unexpected(r.error());
                                   return {};
                                 });
  co_return co_await std::move(job);
}

}  // namespace

asio::awaitable<Answer> child_result(std::unique_ptr<SshChild> child) {
  auto waiting = wait_child(std::move(child));
  auto end = co_await std::move(waiting);
  if (end.lost) co_return std::unexpected(*end.lost);
  if (auto failed = judge_exit(end.code, end.err)) co_return std::unexpected(*failed);
  co_return Answer{};
}

asio::awaitable<Result<std::string>> read_some(std::shared_ptr<ByteReader> r, size_t max) {
  auto reading = r->read(max);
  co_return co_await std::move(reading);
}

// Owns the bytes for the whole loop because writers may keep only a view across a suspension. Ten
// bytes with a first write of 4 leave 6 for the next round. A writer that reports 0 ends it with
// an error, or the loop would not end.
asio::awaitable<Answer> write_all(std::shared_ptr<ByteWriter> w, std::string bytes) {
  std::string_view rest(bytes);
  while (!rest.empty()) {
    auto writing = w->write(rest);
    auto n = co_await std::move(writing);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(std::string("the target took no bytes"));
    rest.remove_prefix(std::min(*n, rest.size()));
  }
  co_return Answer{};
}

Result<std::shared_ptr<ByteWriter>> Sink::get_writer() const {
  if (!writer) return std::unexpected(label + ": the upload is closed");
  return writer;
}

// Takes the sink by value and works in a fixed order: the writer is shut down, the child if there
// is one is awaited, a cancel is checked, and only then does the partial replace the target.
asio::awaitable<Answer> Sink::finish(Sink sink) {
  auto w = std::move(sink.writer);
  if (!w) co_return std::unexpected(sink.label + ": the upload is closed");
  auto closing = w->shutdown();
  auto closed = co_await std::move(closing);
  w.reset();
  // For a child, its exit decides and not the result of closing the pipe: a script that stopped
  // early has put the reason in its error output.
  if (sink.child) {
    auto ending = sink_child_end(std::move(sink.child));
    auto end = co_await std::move(ending);
    if (!end.first || !sink.host) co_return end.first;
    if (sink.ctl && sink.ctl->cancelled()) {
      auto dropping = drop_partial(sink);
      co_await std::move(dropping);
      co_return std::unexpected(std::string(kCancelled));
    }
    auto committing = commit_openssh(sink);
    co_return co_await std::move(committing);
  }
  if (!closed) co_return std::unexpected(sink.label + ": " + closed.error());
  // No partial means the bytes went straight into the target, so there is nothing to rename.
  if (sink.partial.empty()) co_return Answer{};
  // A cancel that came while the last bytes settled: the partial never takes the target's name.
  if (sink.ctl && sink.ctl->cancelled()) {
    auto dropping = drop_partial(sink);
    co_await std::move(dropping);
    co_return std::unexpected(std::string(kCancelled));
  }
  if (sink.sftp) {
    auto committing = commit_sftp(sink);
    co_return co_await std::move(committing);
  }
  co_return commit_local(sink);
}

// Letting go of the writer comes first, since a child still waiting for input would not exit
// before the limit; this closes the pipe when no other copy is held. The child's own error then
// replaces message, which may be only a broken pipe.
asio::awaitable<std::string> Sink::failure(Sink& sink, std::string message) {
  sink.writer.reset();
  if (sink.child) {
    auto ending = sink_child_end(std::move(sink.child));
    auto end = co_await std::move(ending);
    sink.untouched = end.second;
    if (!end.first) co_return end.first.error();
  }
  co_return message;
}

// Gives a source placed at offset together with the size of the whole file. Local and SFTP files
// start there directly; the ssh child sends from the beginning, so the skipped part is read and
// thrown away.
asio::awaitable<Result<std::pair<Source, uint64_t>>> Endpoint::reader(std::string path, uint64_t offset) const {
  using R = Result<std::pair<Source, uint64_t>>;
  auto ex = co_await asio::this_coro::executor;
  if (std::holds_alternative<Local>(side)) {
    auto& pool = app->runtime().blocking();
    auto job = shell::run_blocking(pool, [path, offset]() { return open_local_read(path, offset); });
    auto opened = co_await std::move(job);
    if (!opened) co_return std::unexpected(opened.error());
    co_return R(std::pair{Source{nullptr, std::make_shared<LocalFile>(pool, opened->first), local_mode(opened->first)},
                          opened->second});
  }
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    auto opening = client->open(path, sftp::kOpenRead);
    auto handle = co_await std::move(opening);
    if (!handle) co_return std::unexpected(sftp::fs_err(path, handle.error()).message);
    auto file = std::make_shared<SftpFile>(client, *handle, offset);
    auto asking = client->fstat(*handle);
    auto attrs = co_await std::move(asking);
    const uint64_t size = attrs && attrs->size ? *attrs->size : 0;
    std::optional<uint32_t> mode;
    if (attrs && attrs->permissions) mode = *attrs->permissions & 0777;
    co_return R(std::pair{Source{nullptr, std::move(file), mode}, size});
  }
  const auto& info = std::get<OpenSsh>(side).info;
  auto spawned = spawn_ssh(info, kReaderScript, {path}, false);
  if (!spawned) co_return std::unexpected(spawned.error());
  auto child = std::move(*spawned);
  if (child->out < 0) co_return std::unexpected(std::string("ssh has no output"));
  auto pipe = std::make_shared<PipeReader>(ex, std::exchange(child->out, -1));
  // The size line, then the content.
  std::string line;
  for (;;) {
    auto reading = pipe->read(1);
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected("ssh failed: " + got.error());
    if (got->empty() || *got == "\n") break;
    line += *got;
  }
  auto size = size_line(line);
  if (!size) {
    // The read end goes before the wait: a child still sending fails on the closed pipe and can
    // exit. child->out is already -1, so wait_child drains only the error output.
    pipe.reset();
    auto judging = child_result(std::move(child));
    auto judged = co_await std::move(judging);
    if (!judged) co_return std::unexpected(judged.error());
    co_return std::unexpected("Couldn't read " + path);
  }
  for (uint64_t left = offset; left > 0;) {
    auto reading = pipe->read(static_cast<size_t>(std::min<uint64_t>(left, kPipeBuffer)));
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected("ssh failed: " + got.error());
    if (got->empty()) break;
    left -= got->size();
  }
  co_return R(std::pair{Source{std::move(child), std::move(pipe)}, *size});
}

std::string Endpoint::partial_of(const std::string& path) const {
  return std::holds_alternative<Local>(side) ? local_partial(path) : remote_partial(path);
}

asio::awaitable<Result<Sink>> Endpoint::writer(std::string path, uint64_t offset, bool exclusive,
                                               std::optional<uint32_t> mode) const {
  auto ex = co_await asio::this_coro::executor;
  if (std::holds_alternative<Local>(side)) {
    auto opening = open_local_sink(*app, path, offset, exclusive, mode);
    co_return co_await std::move(opening);
  }
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    const std::string part = remote_partial(path);
    auto looking = client->lstat(path);
    auto there = co_await std::move(looking);
    // Only "no such file" counts as absent. Another error, such as a refused permission, leaves it
    // unknown whether a target exists and ends here.
    if (!there && there.error().status != sftp::kNoSuchFile)
      co_return std::unexpected(sftp::fs_err(path, there.error()).message);
    if (there && exclusive && offset == 0) co_return std::unexpected("EEXIST: " + path + " already exists");
    Sink sink{nullptr, path, nullptr};
    sink.exclusive = exclusive;
    sink.mode = mode;
    sink.sftp = client;
    sink.partial = part;
    if (offset > 0) {
      // No create flag: a partial that has gone makes the open fail. Writing starts at offset, and
      // commit_sftp still guards an exclusive target.
      auto opening = client->open(part, sftp::kOpenWrite);
      auto handle = co_await std::move(opening);
      if (!handle) co_return std::unexpected(sftp::fs_err(path, handle.error()).message);
      sink.writer = std::make_shared<SftpFile>(client, *handle, offset);
      co_return std::move(sink);
    }
    // A partial left by another run goes first; the new one is created, never opened through a
    // link, and owner-only until it takes the target's place.
    auto clearing = client->remove(part);
    (void)co_await std::move(clearing);
    auto opening = remote_fs::sftp_open_with_mode(client, part, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, 0600);
    auto handle = co_await std::move(opening);
    if (handle) {
      sink.writer = std::make_shared<SftpFile>(client, *handle, 0);
      co_return std::move(sink);
    }
    // A folder where this account may not create files, but the file itself may be written.
    if (!there || exclusive || handle.error().status != sftp::kPermissionDenied)
      co_return std::unexpected(sftp::fs_err(path, handle.error()).message);
    // Truncates and writes the target itself, so there is no old content to fall back on. Clearing
    // partial makes finish skip the commit, and direct marks the sink for its users.
    auto opening_target = client->open(path, sftp::kOpenWrite | sftp::kOpenTruncate);
    auto direct = co_await std::move(opening_target);
    if (!direct) co_return std::unexpected(sftp::fs_err(path, direct.error()).message);
    sink.writer = std::make_shared<SftpFile>(client, *direct, 0);
    sink.partial.clear();
    sink.direct = true;
    co_return std::move(sink);
  }
  const auto& info = std::get<OpenSsh>(side).info;
  auto spawned = spawn_ssh(info, kWriterScript, {path, exclusive ? "0" : "1"}, true);
  if (!spawned) co_return std::unexpected(spawned.error());
  auto child = std::move(*spawned);
  const int in = child->process.take_input();
  if (in < 0) co_return std::unexpected(std::string("ssh has no input"));
  // Shared by the pipe and the sink: the writer is gone by the time finish commits, and
  // commit_openssh still needs the count.
  auto written = std::make_shared<uint64_t>(0);
  auto pipe = std::make_shared<PipeWriter>(ex, in, written);
  Sink sink{std::move(child), path, std::move(pipe)};
  sink.partial = remote_partial(path);
  sink.exclusive = exclusive;
  sink.mode = mode;
  sink.host = info;
  sink.written = std::move(written);
  sink.app = app;
  co_return std::move(sink);
}

}  // namespace transfers
