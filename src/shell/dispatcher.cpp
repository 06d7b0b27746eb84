/*
 * Registers commands by name and runs the one a call names, with one reply per call. try_add
 * checks a command against the core table before storing it; dispatch looks it up and either runs
 * it in place or spawns it on the runtime. Both ways end in Responder::answer, where an atomic
 * flag lets only the first reply out. The tables have no lock, so registration must not overlap
 * with dispatch.
 */
#include "shell/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "shell/command_table.hpp"

namespace shell {

Responder::~Responder() {
  // A call must never hang: a handler that dropped its responder still answers.
  if (!done_.load()) send({400, nlohmann::json("Command was dropped without an answer").dump()});
}

void Responder::send(CallReply r) {
  // The exchange is atomic, so of two threads answering together one sends and the other's reply
  // is dropped silently.
  if (done_.exchange(true)) return;
  reply_(std::move(r));
}

void Responder::answer(const CommandResult& r) {
  auto dump = [](const WireJson& j) {
    // Replaces invalid UTF-8; the default handler would throw here and the reply would be lost.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (r) send({200, dump(*r)});
  else send({400, dump(r.error())});
}

void Responder::refuse(int status, const nlohmann::json& value) { send({status, value.dump()}); }

const std::string* CommandCall::header(std::string_view lower_name) const {
  // Exact comparison: it finds only names stored in lower case. The pointer is into headers and
  // lives no longer than the call.
  for (const auto& [k, v] : headers)
    if (k == lower_name) return &v;
  return nullptr;
}

std::expected<void, std::string> Dispatcher::try_add(Command c, std::string_view owner) {
  // Copied because c is moved into the table below while the name is still needed.
  const std::string name = c.name;
  // A core command runs where the bridge's contract says, and only its owner provides it: the
  // typing path stays off tasks, every wait stays off the main loop, and a command's room is
  // found from its name.
  if (const CoreCommand* row = find_core_command(name)) {
    if (row->owner != owner)
      return std::unexpected("command " + name + " registered by module " +
                             (owner.empty() ? std::string("(none)") : std::string(owner)) +
                             ", but its owner is " + std::string(row->owner));
    if (row->kind != c.kind) return std::unexpected("command " + name + " registered with the wrong kind");
  } else if (is_core_module(owner)) {
    return std::unexpected("command " + name + " registered by module " + std::string(owner) +
                           ", which is not a command of the table");
  }
  if ((c.kind == CommandKind::Sync && !c.sync) || (c.kind == CommandKind::Async && !c.async))
    return std::unexpected("command " + name + " registered without its handler");
  if (table_.contains(name))
    return std::unexpected("command " + name + " registered twice, by " + owners_[name] +
                           " and by " + std::string(owner));
  // Reached only after the checks above, so a refusal leaves both tables unchanged.
  table_.emplace(name, std::move(c));
  owners_.emplace(name, owner);
  return {};
}

void Dispatcher::add(Command c, std::string_view owner) {
  if (auto r = try_add(std::move(c), owner); !r) fatal(r.error());
}

std::string Dispatcher::owner_of(const std::string& name) const {
  auto it = owners_.find(name);
  return it == owners_.end() ? std::string() : it->second;
}

bool Dispatcher::dispatch(CommandCall call) {
  auto it = table_.find(call.name);
  if (it == table_.end()) return false;
  const Command& cmd = it->second;
  // A second reference, so the responder outlives whatever the handler does with its call.
  auto responder = call.responder;
  if (cmd.kind == CommandKind::Sync) {
    CommandResult result;
    std::string failed = catch_panic([&] { result = cmd.sync(call); });
    if (!failed.empty()) result = command_error("Task failed: " + failed);
    responder->answer(result);
    return true;
  }
  auto handler = cmd.async;
  auto& io = call.app.runtime().io();
  // The closure owns the call and a copy of the handler, because the task outlives this function
  // and the handler takes the call by reference.
  boost::asio::co_spawn(
      io,
      [handler, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
        CommandResult result;
        std::string failed;
        try {
          result = co_await handler(call);
        } catch (const Panic& p) {
          failed = p.what();
        } catch (const std::exception& e) {
          failed = panic_description(e.what(), std::source_location::current());
          write_crash_log(failed);
        }
        if (!failed.empty()) result = command_error("Task failed: " + failed);
        call.responder->answer(result);
      },
      boost::asio::detached);
  return true;
}

}  // namespace shell
