#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "shell/window_module.hpp"

// The window's module: everything that touches GTK or WebKitGTK. Built as its own shared
// object and loaded by the core only when a window is made (see window_module.hpp).
namespace shell {

namespace {

WindowHost* host = nullptr;

class GtkLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override {
    bool schedule;
    {
      std::lock_guard lk(m_);
      schedule = queue_.empty();
      queue_.push_back(std::move(fn));
    }
    // One drain source keeps the jobs in their posting order.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
  }
  int run() override {
    main_id_ = std::this_thread::get_id();
    gtk_main();
    return code_;
  }
  void quit(int code) override {
    code_ = code;
    gtk_main_quit();
  }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(self->m_);
        if (self->queue_.empty()) return G_SOURCE_REMOVE;
        fn = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      host->run_job(fn);
    }
  }
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
  int code_ = 0;
};

struct WindowData {
  std::string label;
  std::string origin;
};

// The open windows by label; touched on the main thread only.
std::unordered_map<std::string, GtkWindow*>& open_windows() {
  static std::unordered_map<std::string, GtkWindow*> m;
  return m;
}

GtkWindow* find_window(const std::string& label) {
  auto it = open_windows().find(label);
  return it == open_windows().end() ? nullptr : it->second;
}

void begin_drag(GtkWindow* win) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page asks on a primary-button press in its title bar.
  gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user) {
  auto* data = static_cast<WindowData*>(user);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    // The window shows our page only; it never navigates to another origin.
    if (uri == data->origin || uri.starts_with(data->origin + "/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED && host->debug_logging())
    host->log(false, std::string("page loaded: ") + webkit_web_view_get_uri(view));
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  host->log(true, "web process ended (" + std::to_string(static_cast<int>(reason)) + ")");
}

// The page owns Ctrl+wheel and Ctrl+plus/minus (terminal zoom); the view itself never zooms.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void on_destroy(GtkWidget*, gpointer user) {
  auto* data = static_cast<WindowData*>(user);
  open_windows().erase(data->label);
  host->window_closed(data->label);
}

std::optional<bool> apply_op(const std::string& label, WindowOp op) {
  GtkWindow* win = find_window(label);
  if (!win) return std::nullopt;
  switch (op) {
    case WindowOp::Close: gtk_window_close(win); break;
    case WindowOp::Minimize: gtk_window_iconify(win); break;
    case WindowOp::Unminimize: gtk_window_deiconify(win); break;
    case WindowOp::ToggleMaximize:
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
      break;
    case WindowOp::StartDragging: begin_drag(win); break;
    case WindowOp::SetFocus: gtk_window_present(win); break;
    case WindowOp::RequestAttention: gtk_window_set_urgency_hint(win, TRUE); break;
    case WindowOp::ClearAttention: gtk_window_set_urgency_hint(win, FALSE); break;
    case WindowOp::IsMaximized: return gtk_window_is_maximized(win) != FALSE;
  }
  return false;
}

void create_window(const WindowConfig& cfg, const std::string& origin, const std::string& script) {
  auto* data = new WindowData{cfg.label, origin};

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width),
                              static_cast<int>(cfg.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(cfg.min_width);
  hints.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
  gtk_widget_set_name(win, cfg.label.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Only our own origin gets the token, even if something navigates the view elsewhere:
  // WebKit's patterns carry no port, so the script checks the whole origin itself.
  const std::string allow = "http://127.0.0.1/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  // The page comes from our own core on loopback: a browser's page and resource caches would
  // only hold memory.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A program's copy to the clipboard (OSC 52) that the user allowed comes without a click in
  // the page; WebKit refuses such writes unless scripts may use the clipboard. Reading it
  // stays refused: pasting from script is a setting of its own, left off.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (!cfg.zoom_hotkeys_enabled)
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // Developers see the page's console with the log on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, host->debug_logging());

  gtk_container_add(GTK_CONTAINER(win), view);
  open_windows()[cfg.label] = GTK_WINDOW(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (data->origin + "/").c_str());
  if (cfg.visible) gtk_widget_show_all(win);
  if (cfg.focus) gtk_window_present(GTK_WINDOW(win));
  if (host->debug_logging()) host->log(false, "window " + cfg.label + " created");
}

struct PendingDialog {
  std::function<void(dialogs::RawAnswer)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  auto* pending = static_cast<PendingDialog*>(user);
  std::vector<std::string> picks;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      GFile* file = G_FILE(it->data);
      char* name = g_file_get_path(file);
      if (!name) name = g_file_get_uri(file);
      if (name) picks.emplace_back(name);
      g_free(name);
    }
    g_slist_free_full(files, g_object_unref);
  }
  pending->done(std::move(picks));
  delete pending;
  g_object_unref(dialog);
}

class GtkWindowModule final : public WindowModule {
 public:
  bool display_available() override {
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) return false;
    return gtk_init_check(nullptr, nullptr);
  }
  std::unique_ptr<MainLoop> make_loop() override { return std::make_unique<GtkLoop>(); }
  void create(const WindowConfig& config, const std::string& origin,
              const std::string& script) override {
    create_window(config, origin, script);
  }
  std::optional<bool> op(const std::string& label, WindowOp op) override {
    return apply_op(label, op);
  }
  bool exists(const std::string& label) override { return find_window(label) != nullptr; }
  void show(const std::string& label) override {
    if (GtkWindow* w = find_window(label)) gtk_widget_show(GTK_WIDGET(w));
  }
  void show_dialog(const dialogs::Shown& req,
                   std::function<void(dialogs::RawAnswer)> done) override {
    GtkWindow* owner = find_window(req.owner);
    const bool save = req.kind == dialogs::Kind::Save;
    const GtkFileChooserAction action = req.kind == dialogs::Kind::Folder
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        req.title.c_str(), owner, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    if (req.start) gtk_file_chooser_set_current_folder(chooser, req.start->c_str());
    if (req.kind == dialogs::Kind::Files) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!req.name.empty()) gtk_file_chooser_set_current_name(chooser, req.name.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response),
                     new PendingDialog{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

}  // namespace shell

extern "C" __attribute__((visibility("default"))) shell::WindowModule* quenvel_window_module(
    shell::WindowHost* h) {
  static shell::GtkWindowModule module;
  shell::host = h;
  return &module;
}
