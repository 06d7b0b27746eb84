/*
 * Answers the page's commands for the home folder and for picking folders, files and a save path.
 * register_commands binds each command name to a function: the home folder is answered at once,
 * while a picker turns its arguments into a dialog request, starts a coroutine that shows the
 * dialog and waits for its callback, and converts the answer into a command result. A proposed
 * start folder goes through existing_dir first, so one that has gone is left out of the request.
 */
#include "local_fs.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "folder_picker.hpp"
#include "shell/dispatcher.hpp"

namespace local_fs {

namespace asio = boost::asio;
namespace dialogs = shell::dialogs;

std::string local_home_dir() {
  const char* home = std::getenv("HOME");
  // The answer is JSON text: bytes that are not UTF-8 become U+FFFD instead of failing the call.
  return home && *home ? text::lossy_utf8(home) : std::string(".");
}

std::optional<std::string> existing_dir(const std::optional<std::string>& path) {
  struct stat st {};
  // Without a path stat is not called. A plain file, a broken link and a folder that cannot be
  // reached all give none.
  if (path && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  return std::nullopt;
}

namespace {

// fields pairs each member with its name in the command's arguments, so defaultDir belongs to
// default_dir; a new member needs an entry there too.
struct DirArgs {
  std::string title;
  std::optional<std::string> default_dir;
  static constexpr auto fields() {
    return std::tuple{shell::arg("title", &DirArgs::title), shell::arg("defaultDir", &DirArgs::default_dir)};
  }
};
struct SaveArgs {
  std::string title, default_name;
  std::optional<std::string> default_dir;
  static constexpr auto fields() {
    return std::tuple{shell::arg("title", &SaveArgs::title), shell::arg("defaultName", &SaveArgs::default_name),
                      shell::arg("defaultDir", &SaveArgs::default_dir)};
  }
};

// The request is built outside the coroutines: g++ 12 mishandles aggregate temporaries there.
dialogs::FolderRequest main_window_dialog(const std::string& title, const std::optional<std::string>& dir) {
  dialogs::FolderRequest req;
  req.title = title;
  req.start = existing_dir(dir);
  return req;
}

dialogs::SaveRequest save_dialog(const SaveArgs& a) {
  dialogs::SaveRequest req;
  req.title = a.title;
  req.start = existing_dir(a.default_dir);
  req.name = a.default_name;
  return req;
}

// There are three outcomes: an error becomes a command error, an answer without a path becomes
// null, and a path is returned as text.
shell::CommandResult one_path(const dialogs::PathAnswer& answer) {
  if (!answer) return shell::command_error(answer.error());
  if (!*answer) return nullptr;
  return **answer;
}

// The request is taken by value because the coroutine can outlive the call that started it, and a
// reference to the caller's temporary would dangle. app stays a reference and must live until the
// answer arrives.
asio::awaitable<shell::CommandResult> pick_dir(shell::App& app, dialogs::FolderRequest req) {
  auto showing = folder_picker::awaited<dialogs::FolderAnswer>([&app, req](auto done) {
    dialogs::pick_folder(app, req, std::move(done));
  });
  auto answer = co_await std::move(showing);
  co_return one_path(answer);
}

asio::awaitable<shell::CommandResult> pick_files(shell::App& app, dialogs::FolderRequest req) {
  auto showing = folder_picker::awaited<dialogs::FilesAnswer>([&app, req](auto done) {
    dialogs::pick_files(app, req, std::move(done));
  });
  auto answer = co_await std::move(showing);
  if (!answer) co_return shell::command_error(answer.error());
  co_return nlohmann::json(*answer);
}

asio::awaitable<shell::CommandResult> pick_save(shell::App& app, dialogs::SaveRequest req) {
  auto showing = folder_picker::awaited<dialogs::PathAnswer>([&app, req](auto done) {
    dialogs::pick_save_path(app, req, std::move(done));
  });
  auto answer = co_await std::move(showing);
  co_return one_path(answer);
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync("local_home_dir", [](shell::CommandCall&, shell::NoArgs&) {
    return shell::CommandResult(local_home_dir());
  });
  r.async<DirArgs>("pick_local_dir", [](shell::CommandCall& c, DirArgs& a) {
    return pick_dir(c.app, main_window_dialog(a.title, a.default_dir));
  });
  r.async<DirArgs>("pick_local_files", [](shell::CommandCall& c, DirArgs& a) {
    return pick_files(c.app, main_window_dialog(a.title, a.default_dir));
  });
  r.async<SaveArgs>("pick_save_path",
                    [](shell::CommandCall& c, SaveArgs& a) { return pick_save(c.app, save_dialog(a)); });
}

}  // namespace local_fs
