#pragma once
// The running application: the context, the main loop, the runtime, the event hub, the managed
// states by type, the bridge server and the command table. Every command and callback gets it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/config.hpp"
#include "shell/events.hpp"
#include "base/fatal.hpp"
#include "shell/main_loop.hpp"
#include "shell/runtime.hpp"
#include "shell/tokens.hpp"

namespace shell {

class Server;
class Dispatcher;

// One call as the server hands it over, after the token named its window.
struct IncomingCall {
  std::string window;
  std::string command;  // the decoded command key
  std::string body;
  bool raw = false;     // application/octet-stream: the body is bytes, not JSON
  bool local_origin = true;  // false when a browser said the page is of another origin
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  // The JSON arguments, read from `body` by read_call_args (off the main loop: a large argument
  // must not hold up every other call).
  bool args_read = false;
  std::string args_error;  // the argument error text when the body could not be read
  nlohmann::json args = nlohmann::json::object();
};

// Parses the JSON body of a call into its arguments (raw calls keep their bytes).
void read_call_args(IncomingCall& call);

struct CallReply {
  int status = 200;   // 200 result, 400 error value, 403 refused
  std::string body;   // JSON text
};

using ReplyFn = std::function<void(CallReply)>;

enum class RunEvent { Ready, ExitRequested, Exit };

class App {
 public:
  explicit App(std::unique_ptr<MainLoop> loop);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Managed state: one value per type for the whole run.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(states_mutex_);
    if (!states_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      fatal(std::string("state registered twice: ") + typeid(T).name());
  }
  template <class T>
  T& state() {
    std::lock_guard lk(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fatal(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  // Takes the context and opens the bridge on loopback.
  void build(AppContext ctx);
  // Runs the main loop on this thread; `on_event` sees Ready first and Exit last.
  int run(std::function<void(App&, RunEvent)> on_event);

  const AppContext& context() const { return ctx_; }
  const AppConfig& config() const { return ctx_.config; }
  MainLoop& main_loop() { return *loop_; }
  Runtime& runtime();
  EventHub& events() { return events_; }
  WindowTokens& tokens() { return tokens_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  std::filesystem::path data_dir() const;
  std::filesystem::path config_dir() const;

  void emit(std::string_view name, const nlohmann::json& payload) { events_.emit(name, payload); }
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) { events_.emit_ordered(name, payload); }
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload) {
    events_.emit_to(window, name, payload);
  }
  void emit_ordered_to(std::string_view window, std::string_view name,
                       const nlohmann::ordered_json& payload) {
    events_.emit_ordered_to(window, name, payload);
  }

  // From any thread: the loop ends, the exit event runs the shutdown.
  void exit(int code);
  void request_restart();
  bool restart_requested() const { return restart_.load(); }

  // The shell's call path: the permission check first (on the caller's thread), then on the
  // main loop, one call at a time. `handed` runs once the command has it: a synchronous one
  // has run, an asynchronous one has begun.
  void handle_call(IncomingCall call, ReplyFn reply, std::function<void()> handed = {});
  // The same on the caller's thread, for the commands that may run anywhere
  // (runs_off_main_loop), when no earlier call of the same caller is still waiting.
  void handle_call_here(IncomingCall call, ReplyFn reply);
  // Whether the window's page may call `key` (our own pages only).
  bool allows(std::string_view key, std::string_view window, bool local_origin = true) const;

  uint16_t port() const;
  std::string origin() const;  // http://127.0.0.1:<port>
  std::string page_url(const std::string& window);  // with the window's token in the fragment
  bool headless() const { return headless_; }
  void set_headless(bool h) { headless_ = h; }

 private:
  void deliver_call(IncomingCall call, ReplyFn reply);

  std::unique_ptr<MainLoop> loop_;
  AppContext ctx_;
  std::unique_ptr<Runtime> runtime_;
  std::mutex runtime_mutex_;
  EventHub events_;
  WindowTokens tokens_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Server> server_;
  std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::atomic<bool> restart_{false};
  bool headless_ = true;
};

}  // namespace shell
