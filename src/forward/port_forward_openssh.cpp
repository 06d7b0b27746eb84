// Forwards of System OpenSSH sessions: one `ssh -N` child per forward in a hidden
// pseudo-terminal, waited for until its forward works, explained by its last lines when not.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ssh/hostkey.hpp"
#include "forward/port_forward.hpp"
#include "terminal/pty.hpp"
#include "shell/app.hpp"
#include "ssh/ssh.hpp"
#include "registry/state.hpp"

namespace port_forward {

using Clock = std::chrono::steady_clock;

namespace {

// ssh prints this at debug level, which is why openssh_args adds -v for a remote forward.
constexpr std::string_view kRemoteReady = "remote forward success";

// What the start, the reader and the waiter share.
struct Shared {
  // The flags are atomic because wait_ready polls them without the lock while the child's
  // callbacks set them; the text is guarded by the mutex.
  std::atomic<bool> exited{false}, ready{false};
  std::mutex m;
  std::string captured;
  std::string lines() {
    std::lock_guard lk(m);
    return last_lines(captured);
  }
};

// 127.0.0.1:port accepts a connection within kReadyProbe.
bool answers(uint16_t port) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the poll below sets the limit on
  // the wait.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection makes the socket writable too, so SO_ERROR has to tell success from
    // failure.
    ok = ::poll(&p, 1, static_cast<int>(kReadyProbe.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

// Polls until the forward works, or fails on the deadline, the child's exit or a cleared alive
// flag. Those failures are tested first, so a child known to be gone isn't reported as ready
// because something else answers on the port.
bool wait_ready(const Spec& spec, const Shared& shared, const std::atomic<bool>& alive) {
  const auto deadline = Clock::now() + kReadyLimit;
  for (;;) {
    if (Clock::now() >= deadline || shared.exited || !alive) return false;
    // A remote forward listens on the server, where no local probe can see it, so ssh's own
    // message has to do.
    if (spec.kind == ForwardKind::remote ? shared.ready.load() : answers(spec.local_port)) return true;
    std::this_thread::sleep_for(kReadyProbe);
  }
}

}  // namespace

// Colons separate the fields of a forward, so an IPv6 host needs brackets: "::1" becomes "[::1]",
// while "localhost" stays as it is.
std::string bracket(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// Turns the child's output into one line for an error text: the last three lines that say
// something, joined by spaces. "a\r\n\ndebug1: x\nb" gives "a b", as blank lines, debug lines and
// the version banner are dropped.
std::string last_lines(const std::string& captured) {
  std::vector<std::string> kept;
  size_t start = 0;
  // The end itself is still a valid start. For "a\n" the last round sees an empty line at 2, drops
  // it and moves start to 3, which ends the loop.
  while (start <= captured.size()) {
    size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    std::string_view line(captured.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    const bool noise = line.empty() || (line.size() >= 5 && line.starts_with("debug")) ||
                       (line.size() >= 8 && line.starts_with("OpenSSH_"));
    if (!noise) kept.emplace_back(line);
    start = end + 1;
  }
  std::string out;
  // With five lines kept, i starts at 2; with three or fewer it starts at 0.
  for (size_t i = kept.size() > 3 ? kept.size() - 3 : 0; i < kept.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += kept[i];
  }
  return out;
}

// Appends, and once the text passes kCapturedMax cuts it from the front to about kCapturedKeep
// bytes. kCapturedKeep must not exceed kCapturedMax, or the subtraction could wrap.
void capture(std::string& captured, std::string_view chunk) {
  captured.append(chunk);
  if (captured.size() <= kCapturedMax) return;
  // The cut may fall inside a UTF-8 character, so it moves forward past continuation bytes
  // (10xxxxxx) to the start of the next one.
  size_t cut = captured.size() - kCapturedKeep;
  while (cut < captured.size() && (static_cast<unsigned char>(captured[cut]) & 0xC0) == 0x80) ++cut;
  captured.erase(0, cut);
}

// Tries the port by opening it and gives it back at once, because ssh has to bind it itself. If it
// is taken in between, ExitOnForwardFailure makes ssh quit.
std::expected<void, std::string> check_local_port(uint16_t port) {
  auto fd = forward::open_loopback(port, false);
  if (fd) {
    ::close(*fd);
    return {};
  }
  if (fd.error() == EADDRINUSE) return std::unexpected(forward::bind_error(port, fd.error()));
  return std::unexpected("Local port " + std::to_string(port) + " is not available: " + std::strerror(fd.error()));
}

std::vector<std::string> openssh_args(const Spec& spec, const HostConnectionInfo& info) {
  const auto p = [](uint16_t n) { return std::to_string(n); };
  std::string flag, forward;
  switch (spec.kind) {
    case ForwardKind::local:
      flag = "-L";
      forward = "127.0.0.1:" + p(spec.local_port) + ":" + bracket(spec.remote_host) + ":" + p(spec.remote_port);
      break;
    case ForwardKind::remote:
      flag = "-R";
      // Here the remote pair is the listening side and the local pair the target, the reverse of
      // -L.
      forward = bracket(spec.remote_host) + ":" + p(spec.remote_port) + ":" + bracket(spec.local_host) + ":" +
                p(spec.local_port);
      break;
    case ForwardKind::dynamic:
      flag = "-D";
      forward = "127.0.0.1:" + p(spec.local_port);
      break;
  }
  // ExitOnForwardFailure turns a refused forward into an exit that wait_ready can notice; without
  // it ssh would stay connected with no forward. Strict checking refuses an unknown host key
  // instead of asking about it.
  std::vector<std::string> args{"-N", "-p", p(info.port), "-o", "ExitOnForwardFailure=yes",
                                "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=15",
                                "-o", "ServerAliveInterval=30", flag, forward};
  if (spec.kind == ForwardKind::remote) args.push_back("-v");
  if (info.temp_key_file) {
    args.push_back("-i");
    args.push_back(info.temp_key_file->string());
  }
  // Ends the options, so what follows is read as the destination even if it begins with a dash.
  args.push_back("--");
  args.push_back(info.user + "@" + info.host);
  return args;
}

// Checks the input and the port, starts ssh, then blocks the calling thread in wait_ready until
// the forward works or has failed. The forward is registered after that, so callers don't get an
// entry for a tunnel that is still starting.
std::expected<ForwardInfo, std::string> start_openssh(shell::App& app, const HostConnectionInfo& info,
                                                      const Spec& spec, const std::string& session_id) {
  if (auto v = ssh::validate_ssh_token("Username", info.user); !v) return std::unexpected(v.error());
  if (auto v = ssh::validate_ssh_token("Host", info.host); !v) return std::unexpected(v.error());
  // A remote forward opens no listener on this machine, so there is no local port to test.
  if (spec.kind != ForwardKind::remote)
    if (auto c = check_local_port(spec.local_port); !c) return std::unexpected(c.error());
  platform::PtySpawn cmd;
  cmd.program = "ssh";
  cmd.args = openssh_args(spec, info);
  cmd.rows = kChildRows;
  cmd.cols = kChildCols;
  const std::string id = hostkey::new_request_id();
  // Held by shared pointer because the callbacks keep using it for as long as the child's reader
  // and waiter live, which may be after this function has returned.
  auto shared = std::make_shared<Shared>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  PromptResponder responder(info.user, info.host, info.temp_key_file, info.password, info.key_passphrase);
  auto* a = &app;
  auto proc = pty::spawn_process(
      cmd, alive, terminal_io::TextStream(), std::move(responder),
      [shared](std::string chunk) {
        if (chunk.find(kRemoteReady) != std::string::npos) shared->ready = true;
        std::lock_guard lk(shared->m);
        capture(shared->captured, chunk);
      },
      [shared, alive, a, id](std::optional<uint32_t> code) {
        // Set before the alive test, so wait_ready learns of the exit whichever way that test
        // goes.
        shared->exited = true;
        if (!alive->exchange(false)) return;  // stopped, or its start gave up on it
        (void)take_entry(a->state<AppState>().port_forwards, id);
        // The last lines travel with the exit code, so the receiver can show why ssh ended.
        a->emit_ordered(kExitEvent, to_ordered(ForwardExitPayload{id, code, shared->lines()}));
      });
  if (!proc) return std::unexpected(proc.error());
  auto process = std::make_shared<PtyProcess>(std::move(*proc));
  if (!wait_ready(spec, *shared, *alive)) {
    // No entry refers to the child yet, so it has to be ended here before the error is returned.
    process->terminate();
    const auto lines = shared->lines();
    // Output from ssh is the better explanation; the general text is for a child that left nothing
    // worth showing.
    if (!lines.empty()) return std::unexpected("Tunnel failed: " + lines);
    return std::unexpected(std::string(
        "Tunnel did not start in time (the server may be asking for input that can't be answered automatically)"));
  }
  auto handle = std::make_shared<ForwardHandle>(ForwardHandle{spec.info(id, session_id), OpenSshChild{process}});
  return register_forward(app.state<AppState>(), std::move(handle));
}

}  // namespace port_forward
