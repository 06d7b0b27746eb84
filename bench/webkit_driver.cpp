// A WebKitGTK page the page benches drive from node, line by line over stdin and stdout, so the
// bridge is measured in the engine of the desktop window too (Playwright has no WebKitGTK here).
//   load <url>        loads a page; answers "loaded" once it has finished
//   call <json text>  runs the text as the body of an async function in the page's main world
//                     and answers its result as one line of JSON, or "error <message>"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

WebKitWebView* view = nullptr;

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) answer("loaded");
}

void on_called(GObject* source, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!value) {
    answer(std::string("error ") + (err ? err->message : "unknown"));
    if (err) g_error_free(err);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  answer(json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

// The body arrives as a JSON string so it may hold line feeds.
std::string unquote(const std::string& json) {
  JSCContext* ctx = jsc_context_new();
  JSCValue* v = jsc_value_new_from_json(ctx, json.c_str());
  char* s = v ? jsc_value_to_string(v) : nullptr;
  std::string out = s ? s : "";
  g_free(s);
  if (v) g_object_unref(v);
  g_object_unref(ctx);
  return out;
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(ch, &raw, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string line(raw, len);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("load ", 0) == 0) {
    webkit_web_view_load_uri(view, line.substr(5).c_str());
  } else if (line.rfind("call ", 0) == 0) {
    const std::string body = unquote(line.substr(5));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_called, nullptr);
  } else {
    answer("error unknown request");
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show_all(win);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  return 0;
}
