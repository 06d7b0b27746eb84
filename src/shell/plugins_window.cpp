#include "shell/awaited.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// The page acts on its own window unless it names one.
struct WindowArgs {
  std::optional<std::string> label;
  static constexpr auto fields() { return std::tuple{arg("label", &WindowArgs::label)}; }
};

struct AttentionArgs {
  std::optional<std::string> label;
  std::optional<nlohmann::json> value;
  static constexpr auto fields() {
    return std::tuple{arg("label", &AttentionArgs::label), arg("value", &AttentionArgs::value)};
  }
};

struct ClipboardArgs {
  std::string text;
  static constexpr auto fields() { return std::tuple{arg("text", &ClipboardArgs::text)}; }
};

// Waits for the desktop's answer on the main loop without holding the task's thread.
boost::asio::awaitable<CommandResult> clear_clipboard(App& app, std::string text) {
  return awaited<CommandResult>([&app, text = std::move(text)](auto done) {
    app.main_loop().post([text, done = std::move(done)] {
      clear_clipboard_if(text, [done](std::expected<bool, std::string> r) {
        done(r ? CommandResult(*r) : command_error(r.error()));
      });
    });
  });
}

Command window_command(const char* name, WindowOp op) {
  return sync_command<WindowArgs>(std::string("plugin:window|") + name,
                                  [op](CommandCall& c, WindowArgs& a) -> CommandResult {
                                    auto r = window_op(a.label.value_or(c.window), op);
                                    if (!r) return command_error(r.error());
                                    if (op == WindowOp::IsMaximized) return *r;
                                    return nullptr;
                                  });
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
  // A copied secret taken off the clipboard again, when it is still there: true when it was.
  d.add(async_command<ClipboardArgs>("plugin:window|clear_clipboard", [](CommandCall& c, ClipboardArgs& a) {
    return clear_clipboard(c.app, a.text);
  }));
  // {value: null} takes the request back; any attention type asks for the user.
  d.add(sync_command<AttentionArgs>(
      "plugin:window|request_user_attention", [](CommandCall& c, AttentionArgs& a) -> CommandResult {
        auto op = a.value ? WindowOp::RequestAttention : WindowOp::ClearAttention;
        auto r = window_op(a.label.value_or(c.window), op);
        if (!r) return command_error(r.error());
        return nullptr;
      }));
}

}  // namespace shell
