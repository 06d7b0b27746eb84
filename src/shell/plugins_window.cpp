#include "shell/dispatcher.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// The page acts on its own window unless it names one.
std::expected<std::string, std::string> target_window(const CommandCall& c) {
  auto label = c.reader().optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  return label->value_or(c.window);
}

Command window_command(const char* name, WindowOp op) {
  return {std::string("plugin:window|") + name, CommandKind::Sync,
          [op](CommandCall& c) -> CommandResult {
            auto label = target_window(c);
            if (!label) return command_error(label.error());
            auto r = window_op(*label, op);
            if (!r) return command_error(r.error());
            if (op == WindowOp::IsMaximized) return *r;
            return nullptr;
          },
          {}};
}

}  // namespace

void register_window_commands(App& app) {
  auto& d = app.dispatcher();
  d.add(window_command("close", WindowOp::Close));
  d.add(window_command("minimize", WindowOp::Minimize));
  d.add(window_command("unminimize", WindowOp::Unminimize));
  d.add(window_command("toggle_maximize", WindowOp::ToggleMaximize));
  d.add(window_command("internal_toggle_maximize", WindowOp::ToggleMaximize));
  d.add(window_command("start_dragging", WindowOp::StartDragging));
  d.add(window_command("set_focus", WindowOp::SetFocus));
  d.add(window_command("is_maximized", WindowOp::IsMaximized));
  // {value: null} takes the request back; any attention type asks for the user.
  d.add({"plugin:window|request_user_attention", CommandKind::Sync,
         [](CommandCall& c) -> CommandResult {
           auto label = target_window(c);
           if (!label) return command_error(label.error());
           auto value = c.reader().optional<nlohmann::json>("value");
           if (!value) return command_error(value.error());
           auto r = window_op(*label, *value ? WindowOp::RequestAttention : WindowOp::ClearAttention);
           if (!r) return command_error(r.error());
           return nullptr;
         },
         {}});
}

}  // namespace shell
