// A local adapter: a child of its own session with three pipes. Standard error is read by a
// task of its own; the main task reads standard output, writes the queued lines and stops the
// child when asked. Both run on strands of the runtime, so a runtime that goes away takes the
// child (and its group) with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/acp.hpp"
#include "base/as_tuple.hpp"
#include "platform/child.hpp"

namespace acp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kOutChunk = 64 * 1024;
constexpr std::size_t kErrChunk = 16 * 1024;
// After a stop the child has this long to end by itself before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(2);
// After its output ended, this long for the exit before the child is killed.
constexpr auto kExitWait = std::chrono::seconds(5);
using shell::tuple_awaitable;

using Strand = asio::strand<asio::any_io_executor>;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct LocalAgent {
  LocalAgent(platform::Child c, asio::any_io_executor ex)
      : child(std::move(c)), strand(asio::make_strand(ex)), err_strand(asio::make_strand(ex)),
        out(strand), in(strand), err(err_strand), wake(strand, asio::steady_timer::time_point::max()) {}
  ~LocalAgent() {
    // The descriptors are closed before the child goes: it is killed with its group then.
    boost::system::error_code ec;
    out.close(ec);
    in.close(ec);
    err.close(ec);
  }
  platform::Child child;
  Strand strand, err_strand;
  asio::posix::stream_descriptor out, in, err;
  asio::steady_timer wake;
  Sink sink;
  std::shared_ptr<InputQueue> q;
  shell::CancellationToken stop;
};

// Reads standard error to its end.
asio::awaitable<void> read_errors(LocalAgent* a) {
  LineFramer framer;
  std::vector<char> buf(kErrChunk);
  for (;;) {
    const ssize_t n = ::read(a->err.native_handle(), buf.data(), buf.size());
    if (n > 0) {
      deliver(a->sink, framer.push(std::string_view(buf.data(), static_cast<std::size_t>(n))), true);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      auto [ec] = co_await a->err.async_wait(asio::posix::stream_descriptor::wait_read, tuple_awaitable);
      if (ec) break;
      continue;
    }
    break;  // end of file, or a read error that ends it the same way
  }
  deliver(a->sink, framer.finish(), true);
}

// Whether the child has ended, waiting at most until `until`; it is left unreaped.
asio::awaitable<bool> ended_by(LocalAgent* a, Clock::time_point until) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, a->child.pid(), 0));
  asio::steady_timer timer(a->strand);
  if (pidfd < 0) {
    // Without a pidfd: look now and then.
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(a->child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0)
        co_return true;
      if (Clock::now() >= until) co_return false;
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(tuple_awaitable);
    }
  }
  asio::posix::stream_descriptor d(a->strand, pidfd);
  timer.expires_at(until);
  auto r = co_await (d.async_wait(asio::posix::stream_descriptor::wait_read, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  co_return r.index() == 0 && !std::get<0>(std::get<0>(r));
}

asio::awaitable<void> run_main(LocalAgent* a) {
  LineFramer framer;
  std::vector<char> buf(kOutChunk);
  bool input_open = true, stopped = false;
  std::string pending;  // the line being written
  std::size_t sent = 0;
  std::optional<Clock::time_point> kill_at;
  auto close_input = [&] {
    input_open = false;
    pending.clear();
    boost::system::error_code ec;
    a->in.close(ec);
  };
  for (;;) {
    // Standard output, as much as is there.
    bool out_ended = false;
    for (int turns = 0; turns < 16; ++turns) {
      const ssize_t n = ::read(a->out.native_handle(), buf.data(), buf.size());
      if (n > 0) {
        deliver(a->sink, framer.push(std::string_view(buf.data(), static_cast<std::size_t>(n))), false);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      out_ended = true;
      break;
    }
    if (out_ended) break;
    if (!stopped && a->stop.is_cancelled()) {
      stopped = true;
      if (input_open) close_input();
      kill_at = Clock::now() + kStopGrace;
    }
    if (kill_at && Clock::now() >= *kill_at) {
      kill_at.reset();
      // Whatever of the group still runs: its output would keep the loop going.
      a->child.kill_group();
    }
    bool waiting_write = false;
    if (input_open) {
      if (pending.empty()) {
        std::lock_guard lk(a->q->m);
        if (!a->q->lines.empty()) {
          pending = std::move(a->q->lines.front());
          a->q->lines.pop_front();
          sent = 0;
        } else if (a->q->sender_gone) {
          close_input();
        }
      }
      if (!pending.empty()) {
        const long w = platform::write_no_sigpipe(a->in.native_handle(), pending.data() + sent, pending.size() - sent);
        if (w > 0) {
          sent += static_cast<std::size_t>(w);
          if (sent == pending.size()) pending.clear();
          continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) waiting_write = true;
        else close_input();  // later lines stay queued and never reach the process
      }
    }
    // Nothing to do until the output, the input pipe, a new line, the stop or the kill time.
    a->wake.expires_at(kill_at.value_or(asio::steady_timer::time_point::max()));
    {
      std::lock_guard lk(a->q->m);
      const bool more_input = input_open && pending.empty() && (!a->q->lines.empty() || a->q->sender_gone);
      if (more_input) continue;
    }
    if (!stopped && a->stop.is_cancelled()) continue;
    using W = asio::posix::stream_descriptor;
    if (waiting_write)
      (void)co_await (a->out.async_wait(W::wait_read, tuple_awaitable) || a->in.async_wait(W::wait_write, tuple_awaitable) ||
                      a->wake.async_wait(tuple_awaitable));
    else
      (void)co_await (a->out.async_wait(W::wait_read, tuple_awaitable) || a->wake.async_wait(tuple_awaitable));
  }
  deliver(a->sink, framer.finish(), false);
  if (input_open) close_input();
  auto waiting = ended_by(a, Clock::now() + kExitWait);
  const bool ended = co_await std::move(waiting);
  std::optional<uint32_t> code;
  const int status = a->child.finish();
  if (ended) code = static_cast<uint32_t>(status);
  {
    std::lock_guard lk(a->q->m);
    a->q->receiver_gone = true;
    a->q->wake = nullptr;
  }
  (*a->sink)(AgentExit{code, stopped ? kStopped : ""});
}

}  // namespace

std::expected<std::shared_ptr<AgentProcess>, std::string> spawn_local(const std::vector<std::string>& argv,
                                                                       const std::string& cwd, Sink sink,
                                                                       asio::any_io_executor ex) {
  if (argv.empty()) return std::unexpected(std::string(kNoCommand));
  platform::ChildSpec spec;
  spec.program = argv[0];
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = cwd;
  spec.pipe_input = true;
  auto child = platform::Child::start(spec);
  if (!child) return std::unexpected("Couldn't start " + argv[0] + ": " + std::strerror(child.error()));
  const int in = child->take_input(), out = child->take_output(), err = child->take_error();
  auto agent = std::make_shared<LocalAgent>(std::move(*child), ex);
  for (int fd : {in, out, err}) set_nonblocking(fd);
  agent->in.assign(in);
  agent->out.assign(out);
  agent->err.assign(err);
  agent->sink = std::move(sink);
  auto process = std::make_shared<AgentProcess>();
  agent->q = process->input();
  agent->stop = process->stop_token();
  {
    std::lock_guard lk(agent->q->m);
    std::weak_ptr<LocalAgent> weak = agent;
    auto strand = agent->strand;
    agent->q->wake = [strand, weak] {
      asio::post(strand, [weak] {
        if (auto a = weak.lock()) a->wake.cancel();
      });
    };
  }
  process->set_starter([agent] {
    std::weak_ptr<LocalAgent> weak = agent;
    auto strand = agent->strand;
    agent->stop.on_cancel([strand, weak] {
      asio::post(strand, [weak] {
        if (auto a = weak.lock()) a->wake.cancel();
      });
    });
    asio::co_spawn(agent->err_strand, read_errors(agent.get()), [agent](std::exception_ptr) {});
    asio::co_spawn(agent->strand, run_main(agent.get()), [agent](std::exception_ptr) {});
  });
  return process;
}

}  // namespace acp
