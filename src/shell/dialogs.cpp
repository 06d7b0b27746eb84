#include "shell/dialogs.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "base/text.hpp"

#ifdef QUENVEL_WINDOW
#include <gtk/gtk.h>
#endif

namespace shell::dialogs {

namespace {

FolderAnswer next_queued_answer() {
  static std::atomic<std::size_t> taken{0};
  const char* file = std::getenv(kAnswersVariable);
  std::vector<std::string> answers;
  if (file && *file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) answers.push_back(line);
  }
  const std::size_t i = taken.fetch_add(1);
  if (i >= answers.size())
    return std::unexpected(std::string("Folder dialogs need the Quenvel window"));
  if (answers[i].empty()) return std::optional<std::string>{};
  return std::optional<std::string>(answers[i]);
}

#ifdef QUENVEL_WINDOW
struct Pending {
  std::function<void(FolderAnswer)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  auto* pending = static_cast<Pending*>(user);
  FolderAnswer answer = std::optional<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = std::optional<std::string>(text::lossy_utf8(name));
      g_free(name);
    } else {
      char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
      answer = std::unexpected("Unsupported folder path: " + std::string(uri ? uri : "none") +
                               " is not a folder on this computer");
      g_free(uri);
    }
  }
  pending->done(std::move(answer));
  delete pending;
  g_object_unref(dialog);
}

void show_folder_dialog(App& app, const FolderRequest& req, std::function<void(FolderAnswer)> done) {
  (void)app;
  auto* owner = static_cast<GtkWindow*>(native_window(req.owner));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      req.title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  if (req.start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), req.start->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}
#endif

}  // namespace

void pick_folder(App& app, FolderRequest request, std::function<void(FolderAnswer)> done) {
#ifdef QUENVEL_WINDOW
  if (!app.headless()) {
    app.main_loop().post([&app, request = std::move(request), done = std::move(done)]() mutable {
      show_folder_dialog(app, request, std::move(done));
    });
    return;
  }
#endif
  (void)app;
  (void)request;
  done(next_queued_answer());
}

}  // namespace shell::dialogs
