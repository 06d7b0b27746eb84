#pragma once
// The command table: modules register their commands; a call is matched by its exact name and
// answered once. Synchronous commands run on the main loop, asynchronous ones as runtime tasks.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/command_table.hpp"

namespace shell {

// What crosses the bridge keeps its keys in the order they were written: a record whose form
// gives its keys in an order builds an ordered_json in that order (a plain nlohmann::json
// converts to it with its keys sorted). The error value is a JSON string, or an object
// {code, message}.
using WireJson = nlohmann::ordered_json;
using CommandResult = std::expected<WireJson, WireJson>;

inline std::unexpected<WireJson> command_error(std::string text) { return std::unexpected(WireJson(std::move(text))); }

// Answers a call exactly once, from any thread.
class Responder {
 public:
  explicit Responder(ReplyFn reply) : reply_(std::move(reply)) {}
  ~Responder();
  void answer(const CommandResult& r);
  // A success already written as JSON text, for records whose key order is part of their form.
  void answer_json_text(std::string json) { send({200, std::move(json)}); }
  void refuse(int status, const nlohmann::json& value);
  bool answered() const { return done_.load(); }

 private:
  void send(CallReply r);
  ReplyFn reply_;
  std::atomic<bool> done_{false};
};

struct CommandCall {
  App& app;
  std::string name;
  std::string window;
  nlohmann::json args;  // the argument object (empty object for raw calls)
  std::string raw;      // the raw body of a raw-byte call
  bool is_raw = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<Responder> responder;

  const std::string* header(std::string_view lower_name) const;
  // The argument reader with this command's error texts.
  Args reader() const { return Args(args, name, is_raw); }
};

struct Command {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::function<CommandResult(CommandCall&)> sync;
  std::function<boost::asio::awaitable<CommandResult>(CommandCall&)> async;
};

class Dispatcher {
 public:
  // Refused: a core command from a module other than its owner or in another kind, a name
  // outside the table from a module of the table, a command without its handler, a name
  // registered twice.
  // `owner` is the registering module.
  std::expected<void, std::string> try_add(Command c, std::string_view owner = {});
  void add(Command c, std::string_view owner = {});  // a refusal is a fatal error
  // False only when the name matches nothing; otherwise the call is answered exactly once.
  bool dispatch(CommandCall call);
  bool contains(const std::string& name) const { return table_.contains(name); }
  // The module that registered `name`; empty when none did.
  std::string owner_of(const std::string& name) const;

 private:
  std::unordered_map<std::string, Command> table_;
  std::unordered_map<std::string, std::string> owners_;
};

// A command whose arguments are read into `A` (see args.hpp) before `body` runs; the first
// argument that fails is the answer. `body(call, args)` returns CommandResult.
template <class A, class F>
Command sync_command(std::string name, F body) {
  return {std::move(name), CommandKind::Sync,
          [body = std::move(body)](CommandCall& call) -> CommandResult {
            auto args = call.reader().read<A>();
            if (!args) return command_error(std::move(args.error()));
            return body(call, *args);
          },
          {}};
}

// The same for a task: `body(call, args)` returns awaitable<CommandResult>; the arguments live
// in the task until it ends.
template <class A, class F>
Command async_command(std::string name, F body) {
  return {std::move(name), CommandKind::Async, {},
          [body = std::move(body)](CommandCall& call) -> boost::asio::awaitable<CommandResult> {
            auto args = call.reader().read<A>();
            if (!args) co_return command_error(std::move(args.error()));
            // Named, not a temporary of the await: g++ 12 destroys those twice.
            auto running = body(call, *args);
            auto result = co_await std::move(running);
            co_return result;
          }};
}

// The arguments of a command that takes none.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

// How a module adds its commands: every command goes in under the module's name, and the
// dispatcher takes a core command only from the module that owns it (command_table.hpp).
class Registrar {
 public:
  Registrar(Dispatcher& d, std::string module) : d_(d), module_(std::move(module)) {}
  const std::string& module() const { return module_; }
  void add(Command c) { d_.add(std::move(c), module_); }
  template <class A = NoArgs, class F>
  void sync(std::string name, F body) {
    add(sync_command<A>(std::move(name), std::move(body)));
  }
  template <class A = NoArgs, class F>
  void async(std::string name, F body) {
    add(async_command<A>(std::move(name), std::move(body)));
  }

 private:
  Dispatcher& d_;
  std::string module_;
};

// The answer of a command whose body gives nothing or an error text.
inline CommandResult done(const std::expected<void, std::string>& r) {
  if (!r) return command_error(r.error());
  return nullptr;
}

}  // namespace shell
