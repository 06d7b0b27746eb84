#include "shell/plugins.hpp"

#include "shell/dispatcher.hpp"

namespace shell {

namespace {

struct EmitArgs {
  std::string event;
  std::optional<nlohmann::json> payload;
  static constexpr auto fields() {
    return std::tuple{arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload)};
  }
};

CommandResult emit_from_page(CommandCall& c, EmitArgs& a) {
  if (a.event.empty()) return command_error(arg_error(c.name, "event", "the event name is empty"));
  // A page's event goes to every page, as the core's own events do.
  c.app.emit(a.event, a.payload.value_or(nullptr));
  return nullptr;
}

}  // namespace

void register_shell_commands(App& app) {
  auto& d = app.dispatcher();
  d.add({"plugin:app|version", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.config().version; }, {}});
  d.add({"plugin:app|name", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.context().package.name; }, {}});
  d.add(sync_command<EmitArgs>("plugin:event|emit", emit_from_page));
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
