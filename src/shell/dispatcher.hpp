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

namespace shell {

enum class CommandKind { Sync, Async };

// The error value is a JSON string, or an object {code, message}.
using CommandResult = std::expected<nlohmann::json, nlohmann::json>;

inline std::unexpected<nlohmann::json> command_error(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}

// Answers a call exactly once, from any thread.
class Responder {
 public:
  explicit Responder(ReplyFn reply) : reply_(std::move(reply)) {}
  ~Responder();
  void answer(const CommandResult& r);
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
  void add(Command c);  // a name registered twice is a fatal error
  // False only when the name matches nothing; otherwise the call is answered exactly once.
  bool dispatch(CommandCall call);
  bool contains(const std::string& name) const { return table_.contains(name); }

 private:
  std::unordered_map<std::string, Command> table_;
};

}  // namespace shell
