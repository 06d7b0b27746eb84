#include "shell/plugins.hpp"

#include "shell/dispatcher.hpp"

namespace shell {

namespace {

CommandResult emit_from_page(CommandCall& c) {
  auto args = c.reader();
  auto event = args.required<std::string>("event");
  if (!event) return command_error(event.error());
  if (event->empty())
    return command_error("invalid args `event` for command `" + c.name +
                         "`: the event name is empty");
  auto payload = args.optional<nlohmann::json>("payload");
  if (!payload) return command_error(payload.error());
  // A page's event goes to every page, as the core's own events do.
  c.app.emit(*event, payload->value_or(nullptr));
  return nullptr;
}

}  // namespace

void register_shell_commands(App& app) {
  auto& d = app.dispatcher();
  d.add({"plugin:app|version", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.config().version; }, {}});
  d.add({"plugin:app|name", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.context().package.name; }, {}});
  d.add({"plugin:event|emit", CommandKind::Sync, emit_from_page, {}});
  // The answer goes out first; the loop then ends, shutdown runs and the program starts again.
  d.add({"plugin:process|restart", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult {
           c.app.request_restart();
           return nullptr;
         },
         {}});
  register_window_commands(app);
}

}  // namespace shell
