#include "terminal/pty.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "terminal/local_shells.hpp"
#include "terminal/rawterm.hpp"
#include "terminal/pty_builtin.hpp"
#include "terminal/pty_openssh.hpp"
#include "ssh/ssh.hpp"
#include "shell/app.hpp"
#include "base/fatal.hpp"
#include "registry/state.hpp"

void to_json(nlohmann::ordered_json& j, const SessionInfo& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["host"] = s.host;
  j["port"] = s.port;
  j["username"] = s.username;
  j["status"] = "running";
  if (s.auth_method) j["authMethod"] = *s.auth_method;
  if (!s.auth_notes.empty()) j["authNotes"] = s.auth_notes;
}

void to_json(nlohmann::json& j, const PtyExitPayload& p) {
  j = nlohmann::json::object();
  j["code"] = p.code ? nlohmann::json(*p.code) : nlohmann::json(nullptr);
  j["uptimeMs"] = p.uptime_ms;
}

std::expected<void, std::string> PtyProcess::write(std::string_view bytes) {
  std::lock_guard lk(*writer);
  if (auto r = child->write_all(bytes); !r)
    return std::unexpected("Failed to write to terminal: " + r.error());
  return {};  // the master has no buffer of ours to flush
}

std::expected<void, std::string> PtyProcess::resize(uint16_t cols, uint16_t rows) {
  return child->resize(rows, cols);
}

void PtyProcess::terminate() {
  alive->store(false);
  if (child) child->kill();
}

namespace pty {

namespace {

// Set by the reader when it has seen the end of the output.
struct ReaderDone {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  void set() {
    {
      std::lock_guard lk(m);
      done = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
  }
};

// Adds to the `got` bytes in `buf` what the master holds now, without waiting: while output
// streams in, several reads go to one hand-off. A read that would block, the end of the output
// or an error stops it; the next waiting read tells which.
std::size_t gather(int fd, std::vector<char>& buf, std::size_t got) {
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return got;
}

uint16_t or_default(std::optional<uint16_t> v, uint16_t d) { return v && *v ? *v : d; }

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto s = text::trim_chars(*text, text::kAsciiSpace);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Output batches up to this size go to the pages without waiting for room.
constexpr std::size_t kWaitingBatch = 16 * 1024;

std::expected<output_flow::OutputSink, std::string> output_sink(
    shell::App& app, const std::string& id, std::shared_ptr<std::atomic<bool>> alive) {
  const bool can_emit = valid_event_name("pty-output-" + id);
  shell::App* a = &app;
  return output_flow::start_with(
      id, output_flow::terminal_settings(),
      [a, id, can_emit, alive = std::move(alive)](std::string batch) {
        if (!can_emit) return;
        // On the flow's own thread: while every page's socket is over its limit the batch
        // waits here, the flow's buffer fills to its cap and the producers are held by it.
        // A small batch (a typed key's echo) never waits: it goes in the socket's next turn.
        if (batch.size() > kWaitingBatch) a->events().wait_for_room([&] { return !alive->load(); });
        if (!alive->load()) return;  // closed meanwhile: nothing of it reaches the page
        a->events().emit_output(id, std::move(batch));
      });
}

std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     terminal_io::TextStream stream,
                                                     OutputFn on_output, ExitFn on_exit) {
  return spawn_process(command, std::move(alive), std::move(stream), PromptResponder::disabled(),
                       std::move(on_output), std::move(on_exit));
}

std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     terminal_io::TextStream stream,
                                                     PromptResponder responder,
                                                     OutputFn on_output, ExitFn on_exit) {
  auto started = platform::PtyChild::spawn_detailed(command);
  if (!started) {
    const auto& e = started.error();
    if (e.stage == platform::SpawnError::Stage::OpenPty)
      return std::unexpected("Failed to open PTY: " + e.message);
    return std::unexpected("Failed to start process: " + e.message);
  }
  std::shared_ptr<platform::PtyChild> child = std::move(*started);
  auto done = std::make_shared<ReaderDone>();
  auto writer = std::make_shared<std::mutex>();
  bool reader_started = false;
  try {
    std::thread([child, alive, stream = std::move(stream), on_output = std::move(on_output),
                 responder = std::move(responder), writer, done]() mutable {
      (void)shell::catch_panic([&] {
        std::vector<char> buf(kReadChunk);
        for (;;) {
          auto n = child->read_until_idle_exit(buf, kExitIdle);
          if (!n || *n == 0) break;
          if (!alive->load()) break;  // closed or replaced: the chunk is dropped
          const std::size_t got = gather(child->master_fd(), buf, *n);
          std::string text = stream.text(std::string_view(buf.data(), got));
          if (text.empty()) continue;  // a character waits for its next bytes
          if (responder.done()) {
            on_output(std::move(text));
            continue;
          }
          on_output(text);
          if (auto answer = responder.feed(text)) {
            std::lock_guard lk(*writer);
            (void)child->write_all(*answer);  // a failed answer leaves the user to type it
          }
        }
      });
      done->set();
    }).detach();
    reader_started = true;
    std::thread([child, on_exit = std::move(on_exit), done] {
      (void)shell::catch_panic([&] {
        const int code = child->wait();
        child->notify_exited();
        // The exit is queued only once the reader has handed over the last output.
        done->wait();
        on_exit(code >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(code)) : std::nullopt);
      });
    }).detach();
  } catch (const std::system_error& e) {
    child->kill();
    if (!reader_started) child->wait();
    return std::unexpected(std::string("Failed to start process: ") + e.what());
  }
  PtyProcess proc;
  proc.child = std::move(child);
  proc.alive = std::move(alive);
  proc.writer = std::move(writer);
  return proc;
}

std::expected<SessionInfo, std::string> create_pty_session(shell::App& app,
                                                           const SessionRequest& req,
                                                           AppState& state) {
  const bool local = conn::is_local_target(req.host, req.username);
  platform::PtySpawn cmd;
  std::optional<std::filesystem::path> key_file;
  PromptResponder responder = PromptResponder::disabled();
  if (local) {
    const std::string setting = non_empty(req.startup_command).value_or("");
    auto launch = local_shell_launch(setting, req.default_dir);
    if (!launch) return std::unexpected(launch.error());
    cmd.program = launch->program;
    cmd.args = launch->args;
    cmd.cwd = launch->cwd.value_or("");
    cmd.rows = or_default(req.rows, kDefaultRows);
    cmd.cols = or_default(req.cols, kDefaultCols);
  } else {
    auto start = prepare_openssh(req);
    if (!start) return std::unexpected(start.error());
    cmd = std::move(start->command);
    key_file = start->key_file;
    responder = std::move(start->responder);
  }
  // Until the host record owns it, a failed start removes the key file.
  auto drop_key = [&] {
    if (key_file) ssh::remove_key_file(*key_file);
  };

  const std::string id = req.session_id;
  auto alive = std::make_shared<std::atomic<bool>>(true);
  const auto started_at = std::chrono::steady_clock::now();
  auto sink = output_sink(app, id, alive);
  if (!sink) {
    drop_key();
    return std::unexpected(sink.error());
  }
  terminal_io::TextStream stream(id);  // a pseudo-terminal has no raw switch

  shell::App* a = &app;
  AppState* st = &state;
  auto exit_sink = *sink;
  auto proc = spawn_process(
      cmd, alive, std::move(stream), std::move(responder),
      [out = *sink](std::string text) mutable { out.push_blocking(std::move(text)); },
      [a, st, id, alive, started_at, exit_sink](std::optional<uint32_t> code) mutable {
        exit_sink.then([a, st, id, alive, started_at, code] {
          if (!alive->exchange(false)) return;  // closed or replaced: nothing to report
          std::shared_ptr<PtyProcess> mine;
          (void)st->pty_processes.with([&](auto& m) {
            auto it = m.find(id);
            if (it != m.end() && it->second->alive == alive) {
              mine = std::move(it->second);
              m.erase(it);
            }
          });
          mine.reset();  // closes the console
          const std::string event = "pty-exit-" + id;
          if (!valid_event_name(event)) return;
          const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started_at);
          a->emit(event, PtyExitPayload{code, static_cast<uint64_t>(up.count())});
        });
        exit_sink = output_flow::OutputSink(nullptr, nullptr);
      });
  if (!proc) {
    drop_key();
    return std::unexpected(proc.error());
  }
  auto record = std::make_shared<PtyProcess>(std::move(*proc));

  // Registered only now that everything runs; a registry that cannot take it leaves nothing
  // running behind.
  std::shared_ptr<PtyProcess> older;
  auto reg = state.pty_processes.with([&](auto& m) {
    auto& slot = m[id];
    older = std::exchange(slot, record);
  });
  if (!reg) {
    record->terminate();
    return std::unexpected(reg.error());
  }
  if (older) older->terminate();

  HostConnectionInfo info;
  info.host = req.host;
  info.port = req.port;
  info.user = req.username;
  info.password = req.password;
  info.key_passphrase = req.key_passphrase;
  info.start_dir = req.default_dir;
  if (local) info.local_shell = req.startup_command;
  info.temp_key_file = key_file;
  info.options = req.options;
  std::optional<HostConnectionInfo> replaced;
  auto reg2 = state.host_infos.with([&](auto& m) {
    auto it = m.find(id);
    if (it != m.end()) replaced = std::move(it->second);
    m.insert_or_assign(id, std::move(info));
  });
  if (!reg2) {
    (void)state.pty_processes.with([&](auto& m) {
      auto it = m.find(id);
      if (it != m.end() && it->second == record) m.erase(it);
    });
    record->terminate();
    return std::unexpected(reg2.error());
  }
  if (replaced && replaced->temp_key_file) ssh::remove_key_file(*replaced->temp_key_file);
  std::optional<nlohmann::json> method;
  if (!local) method = nlohmann::json{{"kind", "unknown"}};
  return SessionInfo{id, req.host, req.port, req.username, method, {}};
}

void cancel_pending_connect(AppState& state, const std::string& id) {
  auto pending = take_entry(state.pending_connects, id).value_or(std::nullopt);
  if (pending) pending->token.cancel();
}

void end_builtin_terminal(AppState& state, const std::string& id) {
  if (auto terminal = take_entry(state.builtin_terminals, id).value_or(std::nullopt))
    (*terminal)->terminate();
}

void end_process(AppState& state, const std::string& id) {
  if (auto proc = take_entry(state.pty_processes, id).value_or(std::nullopt)) (*proc)->terminate();
}

void drop_host_record(AppState& state, const std::string& id) {
  auto info = take_entry(state.host_infos, id).value_or(std::nullopt);
  if (info && info->temp_key_file) ssh::remove_key_file(*info->temp_key_file);
}

namespace {

void stop_forwards(AppState& state, const std::string& id) {
  port_forward::stop_forwards_for_session(state, id);
}
void forget_encoding(AppState&, const std::string& id) { term_encoding::forget(id); }
void forget_output_flow(AppState&, const std::string& id) { output_flow::forget(id); }
void forget_raw_switch(AppState&, const std::string& id) { terminal_io::forget_switch(id); }

using TeardownStep = void (*)(AppState&, const std::string&);

// Everything that hangs off a session id, in the order closing ends it: the forwards first,
// then the terminals (the pending connect with its open host-key and sign-in questions before
// the built-in terminal it would register), then the host record, then the per-session
// settings. A new back end or per-session feature adds its entry here.
constexpr TeardownStep kTeardown[] = {
    stop_forwards,           // map 5
    rawterm::close,          // map 6
    cancel_pending_connect,  // map 4
    end_builtin_terminal,    // map 3
    end_process,             // map 1
    drop_host_record,        // map 2 and its temporary key file
    forget_encoding,
    forget_output_flow,
    forget_raw_switch,
};

}  // namespace

void close_session(AppState& state, const std::string& id) {
  for (auto step : kTeardown) step(state, id);
}

std::optional<boost::asio::awaitable<void>> close_all_sessions(AppState& state) {
  std::vector<std::shared_ptr<sshclient::SshSession>> connections;
  (void)state.builtin_terminals.with([&](auto& m) {
    for (const auto& [id, t] : m)
      if (t && t->session) connections.push_back(t->session);
  });
  // Every map that holds sessions by id; an id found twice closes once and then finds nothing.
  std::vector<std::vector<std::string>> ids{registry_keys(state.raw_terminals),
                                            registry_keys(state.pending_connects),
                                            registry_keys(state.builtin_terminals),
                                            registry_keys(state.pty_processes),
                                            registry_keys(state.host_infos)};
  for (const auto& keys : ids)
    for (const auto& id : keys) close_session(state, id);
  // A forward whose session went in some other way must not outlive the program either.
  port_forward::stop_all(state);
  if (connections.empty()) return std::nullopt;
  return sshclient::say_goodbyes(std::move(connections));
}

std::expected<void, std::string> send_terminal_input(AppState& state, const std::string& id,
                                                     std::string_view text) {
  const std::string bytes = term_encoding::encode_input(id, text);
  return conn::with_terminal(state, id, [&](conn::TerminalBackend& t) { return t.write(bytes); });
}

std::expected<void, std::string> execute_agent_script(AppState& state, const std::string& id,
                                                      std::string_view script) {
  std::string text(script);
  text.push_back('\r');
  return send_terminal_input(state, id, text);
}

namespace {
constexpr const char* kNoSize = "A terminal needs at least one column and one row";
}  // namespace

std::expected<void, std::string> resize_pty(AppState& state, const std::string& id,
                                            uint16_t cols, uint16_t rows) {
  // A size of nothing is never a terminal's, so the session is left as it is and the caller told.
  return conn::with_terminal(state, id, [&](conn::TerminalBackend& t) -> std::expected<void, std::string> {
    if (cols == 0 || rows == 0) return std::unexpected(std::string(kNoSize));
    return t.resize(cols, rows);
  });
}

}  // namespace pty

namespace conn {

std::expected<void, std::string> with_terminal(
    AppState& state, const std::string& id,
    const std::function<std::expected<void, std::string>(TerminalBackend&)>& use) {
  if (auto t = builtin(state, id)) return use(*t);
  if (auto t = rawterm::get(state, id)) return use(*t);  // a poisoned map reads as none
  auto r = state.pty_processes.with([&](auto& m) -> std::expected<void, std::string> {
    auto it = m.find(id);
    if (it == m.end()) return std::unexpected(std::string(kNotRunning));
    return use(*it->second);
  });
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace conn
