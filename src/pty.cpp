/*
 * Runs local shells and the system's OpenSSH client in pseudo-terminals and routes input, resizing
 * and closing by session id. create_pty_session builds the command, then spawn_process starts a
 * reader thread that decodes output into the session's output flow and a second thread that
 * reports the exit through the same flow once the reader has finished. The alive flag is shared by
 * the flow, the threads and the registered PtyProcess; whoever clears it first decides whether an
 * exit event goes out. Input is encoded here and offered to a built-in terminal before the process
 * map.
 */
#include "pty.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "local_shells.hpp"
#include "port_forward.hpp"
#include "pty_builtin.hpp"
#include "pty_openssh.hpp"
#include "ssh.hpp"
#include "shell/app.hpp"
#include "base/fatal.hpp"
#include "state.hpp"

void to_json(nlohmann::json& j, const SessionInfo& s) {
  j = nlohmann::json::object();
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
  // The key stays with a null value when there is no exit code, unlike authMethod above, which is
  // left out when unset.
  j["code"] = p.code ? nlohmann::json(*p.code) : nlohmann::json(nullptr);
  j["uptimeMs"] = p.uptime_ms;
}

std::expected<void, std::string> PtyProcess::write(std::string_view bytes) const {
  // The reader thread takes the same mutex to answer prompts, so an answer and the user's input
  // cannot mix within one write.
  std::lock_guard lk(*writer);
  if (auto r = child->write_all(bytes); !r)
    return std::unexpected("Failed to write to terminal: " + r.error());
  return {};  // the master has no buffer of ours to flush
}

void PtyProcess::terminate() const {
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
    // The predicate also covers a set() that came before this wait; without it the exit thread
    // could sleep through a notification already sent.
    cv.wait(lk, [&] { return done; });
  }
};

// Zero counts as missing: both nullopt and 0 give d, while 132 stays 132.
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
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed. "
  // zsh\n" becomes "zsh", and text of blanks alone becomes nullopt.
  auto ws = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string_view s(*text);
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::expected<output_flow::OutputSink, std::string> output_sink(
    shell::App& app, const std::string& id, std::shared_ptr<std::atomic<bool>> alive) {
  std::string event = "pty-output-" + id;
  // Checked once for the whole session. An id such as "a.b" fails on the dot, and its batches are
  // then taken from the flow without being emitted.
  const bool can_emit = valid_event_name(event);
  shell::App* a = &app;
  return output_flow::start_with(
      id, output_flow::terminal_settings(),
      [a, event = std::move(event), can_emit, alive = std::move(alive)](std::string batch) {
        // Tested for each batch, so output still queued when the session is closed or replaced
        // does not reach the page under an id that may have a new owner.
        if (!can_emit || !alive->load()) return;
        a->emit(event, nlohmann::json(std::move(batch)));
      });
}

std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     term_encoding::StreamDecoder decoder,
                                                     OutputFn on_output, ExitFn on_exit) {
  return spawn_process(command, std::move(alive), std::move(decoder), PromptResponder::disabled(),
                       std::move(on_output), std::move(on_exit));
}

std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     term_encoding::StreamDecoder decoder,
                                                     PromptResponder responder,
                                                     OutputFn on_output, ExitFn on_exit) {
  auto started = platform::PtyChild::spawn_detailed(command);
  if (!started) {
    const auto& e = started.error();
    if (e.stage == platform::SpawnError::Stage::OpenPty)
      return std::unexpected("Failed to open PTY: " + e.message);
    return std::unexpected("Failed to start process: " + e.message);
  }
  // Both detached threads hold a reference, so the child outlives the returned PtyProcess for as
  // long as either of them still uses it.
  std::shared_ptr<platform::PtyChild> child = std::move(*started);
  auto done = std::make_shared<ReaderDone>();
  auto writer = std::make_shared<std::mutex>();
  bool reader_started = false;
  try {
    std::thread([child, alive, dec = std::move(decoder), on_output = std::move(on_output),
                 responder = std::move(responder), writer, done]() mutable {
      (void)shell::catch_panic([&] {
        std::vector<char> buf(kReadChunk);
        for (;;) {
          auto n = child->read_until_idle_exit(buf, kExitIdle);
          if (!n || *n == 0) break;
          if (!alive->load()) break;  // closed or replaced: the chunk is dropped
          std::string text = dec.decode(std::string_view(buf.data(), *n));
          if (text.empty()) continue;  // a character waits for its next bytes
          if (responder.done()) {
            on_output(std::move(text));
            continue;
          }
          // Handed over as a copy because the responder still has to read the text. Once the
          // responder is done, the branch above moves the text instead.
          on_output(text);
          if (auto answer = responder.feed(text)) {
            std::lock_guard lk(*writer);
            (void)child->write_all(*answer);  // a failed answer leaves the user to type it
          }
        }
      });
      // Stands outside catch_panic so that it also runs after a failure caught in the loop;
      // otherwise the exit thread would wait forever and no exit would be reported.
      done->set();
    }).detach();
    // Tells the catch block which of the two thread creations threw.
    reader_started = true;
    std::thread([child, on_exit = std::move(on_exit), done] {
      (void)shell::catch_panic([&] {
        const int code = child->wait();
        child->notify_exited();
        // The exit is queued only once the reader has handed over the last output.
        done->wait();
        // A negative wait result means no exit code and reaches the page as null; 0 stays 0.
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

// Works in a fixed order: command, output flow, process, process map, host record. The maps are
// touched only after the process runs, so a command that cannot start leaves an earlier session
// under the same id registered. If either map refuses the entry, the new process is terminated
// before the error is returned.
std::expected<SessionInfo, std::string> create_pty_session(shell::App& app,
                                                           const SessionRequest& req,
                                                           AppState& state) {
  const bool local = conn::is_local_host(req.host);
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
  // One flag per start, not per id. Its address also serves as the identity of this start when the
  // exit handling looks for its own map entry.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  const auto started_at = std::chrono::steady_clock::now();
  // Created before the process, so the first output already has somewhere to go.
  auto sink = output_sink(app, id, alive);
  if (!sink) {
    drop_key();
    return std::unexpected(sink.error());
  }
  term_encoding::StreamDecoder decoder(id);

  shell::App* a = &app;
  AppState* st = &state;
  auto exit_sink = *sink;
  auto proc = spawn_process(
      cmd, alive, std::move(decoder), std::move(responder),
      [out = *sink](std::string text) mutable { out.push_blocking(std::move(text)); },
      [a, st, id, alive, started_at, exit_sink](std::optional<uint32_t> code) mutable {
        // Reporting through the flow puts the exit behind the output queued before it, so the page
        // does not see the end ahead of the last text.
        exit_sink.then([a, st, id, alive, started_at, code] {
          if (!alive->exchange(false)) return;  // closed or replaced: nothing to report
          std::shared_ptr<PtyProcess> mine;
          (void)st->pty_processes.with([&](auto& m) {
            auto it = m.find(id);
            // The id may belong to a newer start by now. If "s1" was started twice, the first
            // start finds the second one's flag here and leaves that entry alone.
            if (it != m.end() && it->second->alive == alive) {
              // Moved out of the map so that the last reference can be dropped after the map
              // access has ended, at the reset below.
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
        // Gives up this callback's hold on the flow once the exit is queued.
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
    // Storing the new record and taking the old one happen in one map access, so the id never
    // lacks an entry in between. The old process is terminated afterwards, outside that access.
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
    // Kept because the earlier record may own a temporary key file, which is deleted below once
    // the new record is in place.
    if (it != m.end()) replaced = std::move(it->second);
    m.insert_or_assign(id, std::move(info));
  });
  if (!reg2) {
    (void)state.pty_processes.with([&](auto& m) {
      auto it = m.find(id);
      // Undoes the registration only if the entry is still this record; another start may have
      // taken the id in the meantime.
      if (it != m.end() && it->second == record) m.erase(it);
    });
    record->terminate();
    return std::unexpected(reg2.error());
  }
  if (replaced && replaced->temp_key_file) ssh::remove_key_file(*replaced->temp_key_file);
  std::optional<nlohmann::json> method;
  // The system client does its own login, so the method is not known here. A local shell has no
  // login, and its authMethod is left out.
  if (!local) method = nlohmann::json{{"kind", "unknown"}};
  return SessionInfo{id, req.host, req.port, req.username, method, {}};
}

void cancel_pending_connect(AppState& state, const std::string& id) {
  // A map that cannot be read and an id without an entry both end up as nullopt, so there is
  // nothing to cancel in either case.
  auto pending = take_entry(state.pending_connects, id).value_or(std::nullopt);
  if (pending) pending->token.cancel();
}

// Goes through every kind of session without asking which one the id names; a step that finds no
// entry is passed over. The process is told to end before its key file is removed, and the id's
// encoding state goes last.
void close_session(AppState& state, const std::string& id) {
  port_forward::stop_forwards_for_session(state, id);
  // Serial and telnet terminals are stopped here too once they exist; until then taking them
  // out of their map is all there is to do.
  (void)state.raw_terminals.with([&](auto& m) { m.erase(id); });
  cancel_pending_connect(state, id);
  if (auto terminal = take_entry(state.builtin_terminals, id).value_or(std::nullopt))
    (*terminal)->terminate();
  if (auto proc = take_entry(state.pty_processes, id).value_or(std::nullopt)) (*proc)->terminate();
  auto info = take_entry(state.host_infos, id).value_or(std::nullopt);
  if (info && info->temp_key_file) ssh::remove_key_file(*info->temp_key_file);
  term_encoding::forget(id);
}

std::expected<void, std::string> write_to_process(AppState& state, const std::string& id,
                                                  std::string_view bytes) {
  // Two results are nested: the outer one fails when the map cannot be used, the inner one when
  // the id is unknown or the write itself fails.
  auto r = state.pty_processes.with([&](auto& m) -> std::expected<void, std::string> {
    auto it = m.find(id);
    if (it == m.end()) return std::unexpected(std::string(kNotRunning));
    return it->second->write(bytes);
  });
  if (!r) return std::unexpected(r.error());
  return *r;
}

std::expected<void, std::string> send_terminal_input(AppState& state, const std::string& id,
                                                     std::string_view text) {
  // Encoded before the back end is chosen, so a built-in shell and a process get the same bytes
  // for the same text.
  std::string bytes = term_encoding::encode_input(id, text);
  // Built-in shells first; serial and telnet terminals come next once they exist.
  if (auto t = conn::builtin(state, id)) return t->shell.write(std::move(bytes));
  return write_to_process(state, id, bytes);
}

std::expected<void, std::string> execute_agent_script(AppState& state, const std::string& id,
                                                      std::string_view script) {
  std::string text(script);
  // A carriage return is what the Enter key sends: "ls" goes out as "ls\r" and the shell runs it.
  text.push_back('\r');
  return send_terminal_input(state, id, text);
}

std::expected<void, std::string> resize_pty(AppState& state, const std::string& id,
                                            uint16_t cols, uint16_t rows) {
  // A size with a zero side is ignored and counts as success, even for an unknown id: 80 by 0
  // changes nothing.
  if (cols == 0 || rows == 0) return {};
  if (auto t = conn::builtin(state, id)) return t->shell.resize(cols, rows);
  auto r = state.pty_processes.with([&](auto& m) -> std::expected<void, std::string> {
    auto it = m.find(id);
    if (it == m.end()) return std::unexpected(std::string(kNotRunning));
    // The child takes rows first, whereas this function and the built-in shell take columns first;
    // both are uint16_t, so a swap would compile.
    return it->second->child->resize(rows, cols);
  });
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace pty
