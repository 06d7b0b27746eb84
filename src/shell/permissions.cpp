/*
 * Decides which window may call which command. Permissions name sets of command keys, and
 * capabilities grant permissions to windows given as patterns. CommandAuthority joins the two once
 * into a map from key to window patterns, so allows needs one lookup and a few matches. What is
 * not in the map is refused. The built-in lists below feed the single authority that
 * builtin_authority hands out.
 */
#include "shell/permissions.hpp"

#include <algorithm>

#include "base/fatal.hpp"

namespace shell {

namespace {

// Builds the keys of plugin commands: "event" and "listen" give "plugin:event|listen". Core
// commands go by their bare name instead.
std::vector<std::string> plugin_keys(std::string_view plugin, std::initializer_list<const char*> cmds) {
  std::vector<std::string> out;
  for (const char* c : cmds) out.push_back("plugin:" + std::string(plugin) + "|" + c);
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// The whole text must match, and "*" may stand for nothing. For "webpreview-*-bar" and
// "webpreview-a-b-bar", the star first takes "a"; "-b" then matches, but the next "-" is not "a",
// so the star grows to "a-b" and the rest fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point, enough for "*" alone.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the text cannot use up the pattern's star
    // as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries again just after it. Earlier stars
      // need no second try, because the last one can absorb whatever they would have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the text ended too soon: "a*b" against "a" stops before "b" and fails.
  return p == pattern.size();
}

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

CommandAuthority::CommandAuthority(const std::vector<Permission>& permissions,
                                   const std::vector<Capability>& capabilities) {
  for (const auto& cap : capabilities) {
    for (const auto& pid : cap.permissions) {
      // Looked up by id, so the order of the permissions doesn't matter; if two shared an id, the
      // first would be used.
      auto perm = std::find_if(permissions.begin(), permissions.end(),
                               [&](const Permission& p) { return p.id == pid; });
      // A mistyped id stops the start of the authority instead of quietly granting nothing. perm
      // is dereferenced next, so this relies on fatal not returning.
      if (perm == permissions.end()) fatal("unknown permission " + pid + " in " + cap.id);
      for (const auto& key : perm->allow) {
        auto& globs = allowed_[key];
        // Grants add up: a key reached through several permissions or capabilities gathers all
        // their patterns. Repeats do no harm, since one match is enough.
        globs.insert(globs.end(), cap.windows.begin(), cap.windows.end());
      }
    }
  }
}

bool CommandAuthority::allows(std::string_view key, std::string_view window,
                              bool local_origin) const {
  // Every grant here is for our own pages only.
  if (!local_origin || window.empty()) return false;
  // The key is compared exactly; only the window side is a pattern.
  auto it = allowed_.find(std::string(key));
  if (it == allowed_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& g) { return glob_match(g, window); });
}

std::vector<Permission> builtin_permissions() {
  std::vector<std::string> core;
  // Taken from the command table, so a command added there is granted to the main window with no
  // change here.
  for (const auto& c : core_commands()) core.emplace_back(c.name);
  std::vector<Permission> p;
  p.push_back({"main-window", std::move(core)});
  // Names six commands one by one, so a new toolbar command has to be added here before the
  // toolbar can call it.
  p.push_back({"web-preview-toolbar",
               {"web_preview_state", "web_preview_navigate", "web_preview_history",
                "web_preview_set_size", "web_preview_open_external", "web_preview_screenshot"}});
  // The shell plugins' default sets that the main window gets as one "core default" set.
  p.push_back({"core:default",
               concat({
                   plugin_keys("app", {"version", "name", "shell_version", "identifier",
                                       "bundle_type", "register_listener", "remove_listener",
                                       "supports_multiple_windows"}),
                   plugin_keys("event", {"listen", "unlisten", "emit", "emit_to"}),
                   plugin_keys("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
                   plugin_keys("menu",
                               {"new", "append", "prepend", "insert", "remove", "remove_at",
                                "items", "get", "popup", "create_default", "set_as_app_menu",
                                "set_as_window_menu", "text", "set_text", "is_enabled",
                                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
                                "set_as_help_menu_for_nsapp", "is_checked", "set_checked",
                                "set_icon"}),
                   plugin_keys("path", {"resolve_directory", "resolve", "normalize", "join",
                                        "dirname", "extname", "basename", "is_absolute"}),
                   plugin_keys("resources", {"close"}),
                   plugin_keys("tray",
                               {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                                "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                                "set_icon_as_template", "set_icon_with_as_template",
                                "set_show_menu_on_left_click"}),
                   plugin_keys("webview", {"get_all_webviews", "webview_position", "webview_size",
                                           "internal_toggle_devtools"}),
                   plugin_keys("window",
                               {"get_all_windows", "scale_factor", "inner_position",
                                "outer_position", "inner_size", "outer_size", "is_fullscreen",
                                "is_minimized", "is_maximized", "is_focused", "is_decorated",
                                "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                                "is_visible", "is_enabled", "title", "current_monitor",
                                "primary_monitor", "monitor_from_point", "available_monitors",
                                "cursor_position", "theme", "is_always_on_top", "activity_name",
                                "scene_identifier", "internal_toggle_maximize"}),
               })});
  // Repeats internal_toggle_maximize from core:default, so the main window's pattern is listed
  // twice for that key. Taking it out of one set alone would not withdraw it.
  p.push_back({"core:window:main-extras",
               plugin_keys("window", {"close", "minimize", "unminimize", "toggle_maximize",
                                      "internal_toggle_maximize", "start_dragging", "set_focus",
                                      "request_user_attention", "clear_clipboard"})});
  p.push_back({"updater:default",
               plugin_keys("updater", {"check", "download", "install", "download_and_install"})});
  p.push_back({"process:allow-restart", plugin_keys("process", {"restart"})});
  // Present in the configuration, granted to no window.
  p.push_back({"process:allow-exit", plugin_keys("process", {"exit"})});
  return p;
}

std::vector<Capability> builtin_capabilities() {
  // The ids in the third field must be spelled as in builtin_permissions, or building the
  // authority ends in a fatal error. The "*" in the toolbar's pattern covers any text between
  // "webpreview-" and "-bar"; a name without that ending gets nothing from it.
  return {
      {"main-capability",
       {std::string(kMainWindow)},
       {"core:default", "core:window:main-extras", "updater:default", "process:allow-restart",
        "main-window"}},
      // The toolbar view only: only it is given a token, and the page view beside it shows
      // a site of its own.
      {"web-preview-capability", {"webpreview-*-bar"}, {"web-preview-toolbar"}},
  };
}

const CommandAuthority& builtin_authority() {
  // Built on the first call and constant afterwards. C++ makes the initialization of a local
  // static run once even when threads arrive together, and later lookups only read.
  static const CommandAuthority a(builtin_permissions(), builtin_capabilities());
  return a;
}

}  // namespace shell
