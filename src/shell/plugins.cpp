#include "shell/plugins.hpp"

#include "shell/dispatcher.hpp"

namespace shell {

void register_shell_commands(App& app) {
  auto& d = app.dispatcher();
  d.add({"plugin:app|version", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.config().version; }, {}});
  d.add({"plugin:app|name", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult { return c.app.context().package.name; }, {}});
  // A page's event goes to every page, as the core's own events do.
  d.add({"plugin:event|emit", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult {
           auto it = c.args.find("event");
           if (it == c.args.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
             return command_error("invalid args `event` for command `emit`: expected a non-empty string");
           auto p = c.args.find("payload");
           c.app.emit(it->get<std::string>(), p == c.args.end() ? nlohmann::json() : *p);
           return nullptr;
         },
         {}});
}

}  // namespace shell
