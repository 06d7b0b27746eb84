/*
 * Registers the page's local file commands and turns their outcomes into command results. Disk
 * commands copy their arguments into a closure that `blocking` runs on the pool, where a helper
 * checks the path, calls the tree or places code and answers with JSON or an error text. Dialog
 * commands take another route: the request is built first, and the dialog's callback later
 * converts the answer and completes the awaited command. Every helper passes failures on as
 * values, which `to_result`, `one_path` or `path_list` finally turns into a command error.
 */
#include "files/local_fs.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "shell/awaited.hpp"
#include "base/local_path.hpp"
#include "files/remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"

namespace local_fs {

namespace asio = boost::asio;
namespace dialogs = shell::dialogs;

std::string local_home_dir() {
  const char* home = std::getenv("HOME");
  // The answer is JSON text: bytes that are not UTF-8 become U+FFFD instead of failing the call.
  return home && *home ? text::lossy_utf8(home) : std::string(".");
}

// Gives back the text as it came, not the resolved path. Failing `stat` for whatever reason counts
// as no folder, so a dialog whose default folder has been deleted gets no start folder instead of
// an error.
std::optional<std::string> existing_dir(const std::optional<std::string>& path) {
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  return std::nullopt;
}

namespace {

struct DirArgs {
  std::string title;
  std::optional<std::string> default_dir;
  // Pairs each argument's name in the call with its member; the names on the page's side are
  // camelCase, so renaming a member leaves the call unchanged while renaming the text breaks it.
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

// Requests are built outside coroutines: g++ 12 mishandles aggregate temporaries in them.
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

// Three outcomes: a failed dialog becomes an error, an answer without a path becomes null, and a
// path becomes a string. The page can therefore tell "nothing chosen" from a failure.
shell::CommandResult one_path(const dialogs::PathAnswer& answer) {
  if (!answer) return shell::command_error(answer.error());
  if (!*answer) return nullptr;
  return **answer;
}

shell::CommandResult path_list(const dialogs::FilesAnswer& answer) {
  if (!answer) return shell::command_error(answer.error());
  return nlohmann::ordered_json(*answer);
}

// No coroutines here: the answer is turned into the command's result in the dialog's callback.
template <class Request, class Answer>
asio::awaitable<shell::CommandResult> dialog_command(
    shell::App& app, Request req, void (*show)(shell::App&, Request, std::function<void(Answer)>),
    shell::CommandResult (*result)(const Answer&)) {
  // The request and both function pointers are captured by value because the dialog may answer
  // after this function has returned. `app` is held by reference and has to outlive the dialog.
  // `done` is moved into the callback, which completes the command when it runs.
  return shell::awaited<shell::CommandResult>([&app, req, show, result](auto done) {
    show(app, req, [done = std::move(done), result](Answer answer) { done(result(answer)); });
  });
}

struct PathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{shell::arg("path", &PathArgs::path)}; }
};
struct ListArgs {
  std::string dir_path;
  static constexpr auto fields() { return std::tuple{shell::arg("dirPath", &ListArgs::dir_path)}; }
};
struct PairArgs {
  std::string from, to;
  static constexpr auto fields() { return std::tuple{shell::arg("from", &PairArgs::from), shell::arg("to", &PairArgs::to)}; }
};
struct TempArgs {
  std::string dir;
  static constexpr auto fields() { return std::tuple{shell::arg("dir", &TempArgs::dir)}; }
};

using Answer = std::expected<nlohmann::ordered_json, std::string>;

shell::CommandResult to_result(const Answer& a) {
  if (!a) return shell::command_error(a.error());
  return *a;
}

// The work of one command on the blocking pool, its answer made there too.
template <class F>
asio::awaitable<shell::CommandResult> blocking(shell::App& app, F work) {
  // `work` is moved into the closure and runs later on another thread, so it must own what it
  // uses. That is why the handlers below capture copies of their strings instead of the argument
  // struct they get by reference.
  return shell::run_blocking(app.runtime().blocking(), [work = std::move(work)] { return to_result(work()); });
}

// The locality check comes before any disk access, here and in the next two helpers, so a path it
// rejects is reported without being touched.
Answer list_directory(const std::string& dir) {
  if (auto local = local_path::ensure_local("folder", dir); !local) return std::unexpected(local.error());
  auto listed = remote_fs::list_local(dir, std::nullopt);
  if (!listed) return std::unexpected(listed.error());
  return nlohmann::ordered_json(*listed);
}

Answer stat_path(const std::string& path) {
  if (auto local = local_path::ensure_local("path", path); !local) return std::unexpected(local.error());
  auto info = remote_fs::local_path_info(remote_fs::resolve_local(path));
  // Having no information on the path is an answer, null, and not an error; the page can use this
  // command to ask whether something exists.
  if (!info) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*info);
}

Answer make_folder(const std::string& path) {
  if (auto local = local_path::ensure_local("folder", path); !local) return std::unexpected(local.error());
  const std::string p = remote_fs::resolve_local(path);
  std::error_code ec;
  // Creates missing parents as well, and a folder that is already there is no error, so repeating
  // the command succeeds.
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected("Cannot create " + text::lossy_utf8(p) + ": " + ec.message());
  return nlohmann::ordered_json(nullptr);
}

// Copy and rename: both names given, resolved, and the target as the answer.
Answer pair_step(const PairArgs& a, Done (*step)(const std::string&, const std::string&)) {
  // Blank names are caught before resolving, while the text is still what the user typed. The
  // locality check is absent here because copy_local and move_local both begin with
  // local_target_error, which makes it.
  if (text::is_blank(a.from) || text::is_blank(a.to)) return std::unexpected(std::string("Enter a name"));
  const std::string from = remote_fs::resolve_local(a.from), to = remote_fs::resolve_local(a.to);
  if (auto done = step(from, to); !done) return std::unexpected(done.error());
  return nlohmann::ordered_json(text::lossy_utf8(to));
}

Answer delete_path(const std::string& path) {
  if (auto local = local_path::ensure_local("path", path); !local) return std::unexpected(local.error());
  // delete_local refuses an empty path itself; this also stops one made of blanks before it is
  // resolved.
  if (text::is_blank(path)) return std::unexpected(std::string("Refusing to delete an empty path"));
  if (auto done = delete_local(remote_fs::resolve_local(path)); !done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

// Adapts operations that yield no value: success becomes JSON null.
Answer nothing_or(const Done& d) {
  if (!d) return std::unexpected(d.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

// Sync handlers return their result at once; async ones return an awaitable that finishes on the
// pool or in a dialog callback. Argument structs arrive by reference, so nothing that outlives the
// handler may point into them.
void register_commands(shell::Registrar& r) {
  r.sync("local_home_dir", [](shell::CommandCall&, shell::NoArgs&) {
    return shell::CommandResult(local_home_dir());
  });
  r.sync("local_drives", [](shell::CommandCall&, shell::NoArgs&) {
    // There is one file tree here, so the list of drives is just its root.
    return shell::CommandResult(nlohmann::ordered_json::array({"/"}));
  });
  r.sync<PathArgs>("local_open_path", [](shell::CommandCall&, PathArgs& a) {
    return to_result(nothing_or(local_open_path(a.path)));
  });
  r.async<ListArgs>("local_list_directory", [](shell::CommandCall& c, ListArgs& a) {
    return blocking(c.app, [dir = a.dir_path] { return list_directory(dir); });
  });
  r.async<PathArgs>("local_stat", [](shell::CommandCall& c, PathArgs& a) {
    return blocking(c.app, [path = a.path] { return stat_path(path); });
  });
  r.async<PathArgs>("local_mkdir", [](shell::CommandCall& c, PathArgs& a) {
    return blocking(c.app, [path = a.path] { return make_folder(path); });
  });
  r.async<PairArgs>("local_copy", [](shell::CommandCall& c, PairArgs& a) {
    // Copy and rename differ in the step alone; `a` is copied whole into the closure.
    return blocking(c.app, [a] { return pair_step(a, copy_local); });
  });
  r.async<PairArgs>("local_rename", [](shell::CommandCall& c, PairArgs& a) {
    return blocking(c.app, [a] { return pair_step(a, move_local); });
  });
  r.async<PathArgs>("local_delete", [](shell::CommandCall& c, PathArgs& a) {
    return blocking(c.app, [path = a.path] { return delete_path(path); });
  });
  r.async<shell::NoArgs>("local_open_temp_dir", [](shell::CommandCall& c, shell::NoArgs&) {
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce.
    return blocking(c.app, []() -> Answer {
      auto made = make_open_temp_dir();
      if (!made) return std::unexpected(made.error());
      return nlohmann::ordered_json(*made);
    });
  });
  r.async<TempArgs>("local_open_temp_cleanup", [](shell::CommandCall& c, TempArgs& a) {
    return blocking(c.app, [dir = a.dir] { return nothing_or(cleanup_open_temp_dir(dir)); });
  });
  r.async<DirArgs>("pick_local_dir", [](shell::CommandCall& c, DirArgs& a) {
    return dialog_command(c.app, main_window_dialog(a.title, a.default_dir), dialogs::pick_folder, one_path);
  });
  r.async<DirArgs>("pick_local_files", [](shell::CommandCall& c, DirArgs& a) {
    return dialog_command(c.app, main_window_dialog(a.title, a.default_dir), dialogs::pick_files, path_list);
  });
  r.async<SaveArgs>("pick_save_path",
                    [](shell::CommandCall& c, SaveArgs& a) {
    // The request is complete before the dialog starts and holds its own copies, so `a` is not
    // needed once this returns.
    return dialog_command(c.app, save_dialog(a), dialogs::pick_save_path, one_path);
  });
}

}  // namespace local_fs
