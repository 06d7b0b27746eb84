#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <mutex>
#include <unordered_map>

#include "shell/preview_geometry.hpp"
#include "shell/window_module.hpp"

// The window's module: everything that touches GTK or WebKitGTK. Built as its own shared
// object and loaded by the core only when a window is made (see window_module.hpp).
namespace shell {

namespace {

WindowHost* host = nullptr;

class GtkLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lk(m_);
    if (closed_) return;  // fn is freed on the way out, outside the lock
    // One drain source keeps the jobs in their posting order.
    if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
    queue_.push_back(std::move(fn));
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
  void close() override {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lk(m_);
    closed_ = true;
    // The source would reach this loop after it is gone if the toolkit's loop ever ran again.
    if (source_) g_source_remove(source_);
    source_ = 0;
    dropped.swap(queue_);
  }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(self->m_);
        if (self->queue_.empty()) {
          self->source_ = 0;
          return G_SOURCE_REMOVE;
        }
        fn = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      host->run_job(fn);
    }
  }
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
  guint source_ = 0;
  bool closed_ = false;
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

// The page may show desktop notifications (WebKit hands them to the desktop's notification
// service); nothing else it asks for is granted, and no other origin is asked about at all.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto* data = static_cast<WindowData*>(user);
  const gchar* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  if (uri == data->origin || uri.starts_with(data->origin + "/")) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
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

// Our own page has notifications from the start, so it reads "granted" without asking; other
// origins, a preview's page included, are never granted them.
std::string& granted_origin() {
  static std::string origin;
  return origin;
}

void on_initialize_notifications(WebKitWebContext* ctx, gpointer) {
  if (granted_origin().empty()) return;
  WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(granted_origin().c_str());
  GList* allowed = g_list_append(nullptr, o);
  webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(o);
}

// The page's notifications go to the desktop's notification service through our own calls.
// WebKit's own first asks the service for its capabilities with a 20 ms limit and, when a busy
// service misses it once, drops every notification of the process from then on.
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr int kNotifyCallMs = 25000;

struct Desktop {
  GDBusConnection* bus = nullptr;
  bool tried = false;
  std::unordered_map<guint32, WebKitNotification*> shown;  // the service's id: a ref held
  std::unordered_map<std::string, guint32> by_tag;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

guint32 desktop_id(WebKitNotification* n) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(n), "quenvel-desktop-id"));
}

// The service's id no longer shows `n`: forgets it and drops our ref.
void forget_notification(guint32 id) {
  auto& d = desktop();
  auto it = d.shown.find(id);
  if (it == d.shown.end()) return;
  WebKitNotification* n = it->second;
  d.shown.erase(it);
  for (auto t = d.by_tag.begin(); t != d.by_tag.end(); ++t)
    if (t->second == id) {
      d.by_tag.erase(t);
      break;
    }
  g_object_set_data(G_OBJECT(n), "quenvel-desktop-id", nullptr);
  g_object_unref(n);
}

// ActionInvoked (a click) and NotificationClosed both name the service's id first.
void on_desktop_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* params, gpointer) {
  const bool clicked = g_strcmp0(signal, "ActionInvoked") == 0;
  if (!clicked && g_strcmp0(signal, "NotificationClosed") != 0) return;
  if (!g_variant_is_of_type(params, clicked ? G_VARIANT_TYPE("(us)") : G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0;
  g_variant_get_child(params, 0, "u", &id);
  auto it = desktop().shown.find(id);
  if (it == desktop().shown.end()) return;
  WebKitNotification* n = WEBKIT_NOTIFICATION(g_object_ref(it->second));
  if (clicked) {
    webkit_notification_clicked(n);
  } else {
    // Dismissed on the desktop: the page hears that it closed.
    forget_notification(id);
    webkit_notification_close(n);
  }
  g_object_unref(n);
}

GDBusConnection* desktop_bus() {
  auto& d = desktop();
  if (d.tried) return d.bus;
  d.tried = true;
  GError* err = nullptr;
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!d.bus) {
    host->log(true, std::string("no session bus for desktop notifications: ") + (err ? err->message : "unknown"));
    g_clear_error(&err);
    return nullptr;
  }
  g_dbus_connection_signal_subscribe(d.bus, kNotifyName, kNotifyName, nullptr, kNotifyPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_desktop_signal, nullptr, nullptr);
  return d.bus;
}

void close_desktop_notification(guint32 id) {
  if (GDBusConnection* bus = desktop_bus())
    g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kNotifyCallMs, nullptr, nullptr, nullptr);
}

// The page closed it (or a newer one with its tag replaced it): the desktop's goes too.
void on_page_closed_notification(WebKitNotification* n, gpointer) {
  g_object_set_data(G_OBJECT(n), "quenvel-page-closed", GINT_TO_POINTER(1));
  if (const guint32 id = desktop_id(n)) {
    forget_notification(id);
    close_desktop_notification(id);
  }
}

void on_notify_answered(GObject* source, GAsyncResult* res, gpointer user) {
  auto* n = static_cast<WebKitNotification*>(user);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (!reply) {
    host->log(true, std::string("the desktop did not take a notification: ") + (err ? err->message : "unknown"));
    g_clear_error(&err);
    g_object_unref(n);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (g_object_get_data(G_OBJECT(n), "quenvel-page-closed")) {
    close_desktop_notification(id);
    g_object_unref(n);
    return;
  }
  auto& d = desktop();
  if (d.shown.count(id)) forget_notification(id);  // the service reused the id it replaced
  d.shown[id] = n;  // takes the call's ref
  g_object_set_data(G_OBJECT(n), "quenvel-desktop-id", GUINT_TO_POINTER(id));
  if (const gchar* tag = webkit_notification_get_tag(n); tag && *tag) d.by_tag[tag] = id;
}

// A click reaches the page's own handler, which brings the window forward after what the click
// is for: raised here first, the window would take keys before the page had moved the focus.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer) {
  GDBusConnection* bus = desktop_bus();
  if (!bus) return FALSE;
  g_signal_connect(n, "closed", G_CALLBACK(on_page_closed_notification), nullptr);
  // One with the same tag takes the other's place on the desktop; the one replaced lets go of
  // the id first, so that its closing never closes its successor.
  guint32 replaces = 0;
  if (const gchar* tag = webkit_notification_get_tag(n); tag && *tag)
    if (auto it = desktop().by_tag.find(tag); it != desktop().by_tag.end()) {
      replaces = it->second;
      forget_notification(replaces);
    }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Acknowledge");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (GApplication* app = g_application_get_default())
    if (const gchar* app_id = g_application_get_application_id(app))
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id));
  const gchar* title = webkit_notification_get_title(n);
  const gchar* body = webkit_notification_get_body(n);
  const gchar* app_name = g_get_application_name();
  g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name ? app_name : "quenvel", replaces, "",
                                       title ? title : "", body ? body : "", &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyCallMs, nullptr, on_notify_answered,
                         g_object_ref(n));
  return TRUE;
}

std::optional<bool> apply_op(const std::string& label, WindowOp op) {
  GtkWindow* win = find_window(label);
  if (!win) return std::nullopt;
  switch (op) {
    case WindowOp::Close: gtk_window_close(win); break;
    case WindowOp::Destroy: gtk_widget_destroy(GTK_WIDGET(win)); break;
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
    case WindowOp::IsMinimized: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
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
  if (granted_origin().empty()) {
    granted_origin() = origin;
    g_signal_connect(webkit_web_context_get_default(), "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notifications), nullptr);
  }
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
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), data);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), data);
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


// A preview window's parts; freed when the window is destroyed.
struct PreviewData {
  PreviewSpec spec;
  WindowData bar_data;
  GtkWidget* win = nullptr;
  GtkWidget* box = nullptr;  // a GtkLayout: its children's sizes do not bind the window's
  GtkWidget* bar = nullptr;
  GtkWidget* page = nullptr;
  // A size asked for while maximised, applied again once the window manager restored it.
  std::optional<std::pair<int, int>> pending_size;
};

std::unordered_map<std::string, PreviewData*>& previews() {
  static std::unordered_map<std::string, PreviewData*> m;
  return m;
}

PreviewData* find_preview(const std::string& label) {
  auto it = previews().find(label);
  return it == previews().end() ? nullptr : it->second;
}

// Runs a core callback the way main-loop jobs run.
void run_callback(std::function<void()> fn) { host->run_job(fn); }

// Allocated here, not through size requests: a request set while the window is being laid
// out would only take effect at some later layout.
void place(GtkWidget* view, const preview::Rect& r) {
  if (!view) return;
  GtkAllocation a{r.x, r.y, std::max(r.width, 1), std::max(r.height, 1)};
  gtk_widget_size_allocate(view, &a);
}

void relayout(PreviewData* d) {
  GtkAllocation a;
  gtk_widget_get_allocation(d->box, &a);
  const double scale = gtk_widget_get_scale_factor(d->win);
  const auto l = preview::layout_for(a.width * scale, a.height * scale, scale);
  place(d->bar, l.toolbar);
  place(d->page, l.page);
}

void on_preview_allocate(GtkWidget*, GdkRectangle*, gpointer user) {
  relayout(static_cast<PreviewData*>(user));
}

void on_preview_scale(GObject*, GParamSpec*, gpointer user) {
  relayout(static_cast<PreviewData*>(user));
}

gboolean on_preview_state(GtkWidget* win, GdkEventWindowState* ev, gpointer user) {
  auto* d = static_cast<PreviewData*>(user);
  if (d->pending_size && !(ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
    const auto [w, h] = *d->pending_size;
    d->pending_size.reset();
    gtk_window_resize(GTK_WINDOW(win), w, h);
  }
  return FALSE;
}

gboolean on_page_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer user) {
  auto* d = static_cast<PreviewData*>(user);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  bool allowed = false;
  run_callback([&] { allowed = d->spec.allowed(uri); });
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a second window of ours: an address the page could show goes to the browser.
    webkit_policy_decision_ignore(decision);
    if (allowed) run_callback([&] { d->spec.on_new_window(uri); });
    return TRUE;
  }
  if (allowed) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_page_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer user) {
  if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
  auto* d = static_cast<PreviewData*>(user);
  const gchar* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  const bool loading = ev == WEBKIT_LOAD_STARTED;
  run_callback([&] { d->spec.on_load(uri, loading); });
}

void on_preview_destroy(GtkWidget*, gpointer user) {
  auto* d = static_cast<PreviewData*>(user);
  // The views are torn down after this signal, and a view stopping its load on the way still
  // reports it: nothing may reach the data freed here.
  g_signal_handlers_disconnect_by_data(d->page, d);
  g_signal_handlers_disconnect_by_data(d->bar, &d->bar_data);
  g_signal_handlers_disconnect_by_data(d->box, d);
  g_signal_handlers_disconnect_by_data(d->win, d);
  open_windows().erase(d->spec.label);
  previews().erase(d->spec.label);
  auto gone = std::move(d->spec.on_destroyed);
  delete d;
  if (gone) run_callback(std::move(gone));
}

GtkWidget* new_view(WebKitUserContentManager* ucm) {
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, host->debug_logging());
  return view;
}

std::expected<void, std::string> open_preview_window(PreviewSpec spec) {
  if (find_window(spec.label)) return std::unexpected("a window " + spec.label + " is open");
  auto* d = new PreviewData{std::move(spec), {}, nullptr, nullptr, nullptr, nullptr, {}};
  d->bar_data = {d->spec.label + "-bar", d->spec.origin};
  const int w = d->spec.page_width, h = d->spec.page_height;

  d->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->win), d->spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d->win), w, h + preview::kToolbarHeight);
  GdkGeometry hints{};
  hints.min_width = preview::kMinInnerWidth;
  hints.min_height = preview::kMinInnerHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(d->win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(d->win, d->spec.label.c_str());
  d->box = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(d->win), d->box);

  // The toolbar: our page with its own token, as the main window has it.
  WebKitUserContentManager* bar_ucm = webkit_user_content_manager_new();
  const std::string allow = "http://127.0.0.1/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(
      d->spec.toolbar_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(bar_ucm, us);
  webkit_user_script_unref(us);
  d->bar = new_view(bar_ucm);
  g_signal_connect(d->bar, "decide-policy", G_CALLBACK(on_decide_policy), &d->bar_data);
  g_signal_connect(d->bar, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);

  // The page: the previewed site, with no script of ours.
  d->page = new_view(webkit_user_content_manager_new());
  g_signal_connect(d->page, "decide-policy", G_CALLBACK(on_page_policy), d);
  g_signal_connect(d->page, "load-changed", G_CALLBACK(on_page_load), d);

  gtk_layout_put(GTK_LAYOUT(d->box), d->bar, 0, 0);
  gtk_layout_put(GTK_LAYOUT(d->box), d->page, 0, preview::kToolbarHeight);
  g_signal_connect(d->box, "size-allocate", G_CALLBACK(on_preview_allocate), d);
  g_signal_connect(d->win, "notify::scale-factor", G_CALLBACK(on_preview_scale), d);
  g_signal_connect(d->win, "window-state-event", G_CALLBACK(on_preview_state), d);
  g_signal_connect(d->win, "destroy", G_CALLBACK(on_preview_destroy), d);

  open_windows()[d->spec.label] = GTK_WINDOW(d->win);
  previews()[d->spec.label] = d;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d->bar), (d->spec.origin + "/").c_str());
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d->page), d->spec.page_url.c_str());
  gtk_widget_show_all(d->win);
  gtk_window_present(GTK_WINDOW(d->win));
  if (host->debug_logging()) host->log(false, "preview window " + d->spec.label + " created");
  return {};
}

std::expected<PreviewShot, std::string> picture_of(PreviewData* d, cairo_surface_t* surface) {
  GtkWindow* win = GTK_WINDOW(d->win);
  GdkWindow* gdk = gtk_widget_get_window(d->win);
  if (!gdk) return std::unexpected(std::string("the preview window is not shown"));
  int ox = 0, oy = 0, px = 0, py = 0;
  gdk_window_get_origin(gdk, &ox, &oy);
  if (!gtk_widget_translate_coordinates(d->page, GTK_WIDGET(win), 0, 0, &px, &py))
    return std::unexpected(std::string("the page view is not placed in its window"));
  GtkAllocation a;
  gtk_widget_get_allocation(d->page, &a);
  const int s = gtk_widget_get_scale_factor(d->page);
  GdkMonitor* mon =
      gdk_display_get_monitor_at_point(gtk_widget_get_display(d->win), ox + px + 1, oy + py + 1);
  if (!mon) return std::unexpected(std::string("Couldn't find the screen: no monitor there"));
  GdkRectangle mg;
  gdk_monitor_get_geometry(mon, &mg);
  const int ms = gdk_monitor_get_scale_factor(mon);
  const preview::Rect page{(ox + px) * s, (oy + py) * s, a.width * s, a.height * s};
  const preview::Rect monitor{mg.x * ms, mg.y * ms, mg.width * ms, mg.height * ms};
  const auto part = preview::visible_part(page, monitor);
  if (!part)
    return std::unexpected(
        std::string("The page is off screen. Move the preview window onto a screen and try again"));

  // The snapshot may come at the view's logical or physical size: drawn onto physical pixels.
  const int sw = cairo_image_surface_get_width(surface);
  double dx = 1, dy = 1;
  cairo_surface_get_device_scale(surface, &dx, &dy);
  const double f = sw > 0 ? static_cast<double>(page.width) / (sw / dx) : 1.0;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, part->width, part->height);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, f, f);
  cairo_set_source_surface(cr, surface, -part->x / f, -part->y / f);
  cairo_paint(cr);
  cairo_destroy(cr);
  PreviewShot shot{{}, part->width, part->height};
  // Through a pixbuf with alpha: cairo writes an opaque picture as RGB, we keep RGBA.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(out, 0, 0, part->width, part->height);
  cairo_surface_destroy(out);
  if (!pixbuf) return std::unexpected(std::string("Couldn't save the screenshot: no picture"));
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  const gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string why = err ? err->message : "unknown failure";
    if (err) g_error_free(err);
    return std::unexpected("Couldn't save the screenshot: " + why);
  }
  shot.png.assign(buf, len);
  g_free(buf);
  return shot;
}

struct PendingShot {
  std::string label;
  std::function<void(std::expected<PreviewShot, std::string>)> done;
};

void on_snapshot(GObject* source, GAsyncResult* res, gpointer user) {
  std::unique_ptr<PendingShot> pending(static_cast<PendingShot*>(user));
  GError* err = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!surface) {
    std::string why = err ? err->message : "no picture";
    if (err) g_error_free(err);
    return pending->done(std::unexpected("Couldn't capture the screen: " + why));
  }
  PreviewData* d = find_preview(pending->label);
  auto shot = d ? picture_of(d, surface)
                : std::unexpected(std::string("This preview window is closed"));
  cairo_surface_destroy(surface);
  pending->done(std::move(shot));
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
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (const auto& [label, _] : open_windows()) out.push_back(label);
    return out;
  }
  void clear_clipboard_if(const std::string& text, std::function<void(bool)> done) override {
    struct Ask {
      std::string text;
      std::function<void(bool)> done;
    };
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard* board, const gchar* now, gpointer data) {
          std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
          // Changed since (or emptied): the user's own copy stays.
          const bool same = now && ask->text == now;
          if (same) gtk_clipboard_set_text(board, "", 0);
          ask->done(same);
        },
        new Ask{text, std::move(done)});
  }
  std::expected<void, std::string> open_preview(PreviewSpec spec) override {
    return open_preview_window(std::move(spec));
  }
  bool has_page_view(const std::string& label) override {
    return find_preview(label) != nullptr;
  }
  std::optional<std::string> page_uri(const std::string& label) override {
    PreviewData* d = find_preview(label);
    const gchar* uri = d ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(d->page)) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  bool page_loading(const std::string& label) override {
    PreviewData* d = find_preview(label);
    return d && webkit_web_view_is_loading(WEBKIT_WEB_VIEW(d->page));
  }
  std::expected<void, std::string> page_act(const std::string& label, PreviewAct act,
                                            const std::string& arg) override {
    PreviewData* d = find_preview(label);
    if (!d) return std::unexpected(std::string("This preview window is closed"));
    auto* view = WEBKIT_WEB_VIEW(d->page);
    switch (act) {
      case PreviewAct::Load: webkit_web_view_load_uri(view, arg.c_str()); break;
      case PreviewAct::Reload: webkit_web_view_reload(view); break;
      case PreviewAct::Back:
      case PreviewAct::Forward: {
        const bool back = act == PreviewAct::Back;
        if (!(back ? webkit_web_view_can_go_back(view) : webkit_web_view_can_go_forward(view)))
          return std::unexpected(std::string(back ? "There is no page to go back to"
                                                  : "There is no page to go forward to"));
        if (back) webkit_web_view_go_back(view);
        else webkit_web_view_go_forward(view);
        // The view counts a navigation it was asked for as loading from the call on.
        if (!webkit_web_view_is_loading(view))
          return std::unexpected(std::string(back ? "The page did not start going back"
                                                  : "The page did not start going forward"));
        break;
      }
    }
    return {};
  }
  std::expected<void, std::string> set_page_size(const std::string& label, int width,
                                                 int height) override {
    PreviewData* d = find_preview(label);
    if (!d) return std::unexpected(std::string("This preview window is closed"));
    GtkWindow* win = GTK_WINDOW(d->win);
    const int h = height + preview::kToolbarHeight;
    if (gtk_window_is_maximized(win)) {
      d->pending_size = std::pair{width, h};
      gtk_window_unmaximize(win);
    }
    gtk_window_resize(win, width, h);
    return {};
  }
  void snapshot_page(const std::string& label,
                     std::function<void(std::expected<PreviewShot, std::string>)> done) override {
    PreviewData* d = find_preview(label);
    if (!d) return done(std::unexpected(std::string("This preview window is closed")));
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(d->page), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                 new PendingShot{label, std::move(done)});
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
