/*
 * Shows the folder dialog and returns its answer to the page. pick_local_folder() wraps the
 * callback-style dialog as an awaitable, and the command awaits it and converts the answer to
 * JSON.
 */
#include "app/folder_picker.hpp"

#include "shell/awaited.hpp"

#include "files/local_fs.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace folder_picker {

using shell::dialogs::FolderAnswer;

namespace {

// Built outside the coroutine: g++ 12 mishandles aggregate temporaries inside coroutine frames.
shell::dialogs::FolderRequest request_for(const std::optional<std::string>& default_path) {
  shell::dialogs::FolderRequest req;
  req.title = kTitle;
  req.start = local_fs::existing_dir(default_path);
  return req;
}

}  // namespace

boost::asio::awaitable<FolderAnswer> pick_local_folder(shell::App& app,
                                                       std::optional<std::string> default_path) {
  // The request is built when this function is called, not when the result is awaited. The lambda
  // moves its request out, so it can serve only one run, and it holds the App by pointer, so the
  // App must outlive the dialog.
  return shell::awaited<FolderAnswer>([app = &app, req = request_for(default_path)](auto done) mutable {
    shell::dialogs::pick_folder(*app, std::move(req), [done = std::move(done)](FolderAnswer answer) {
      // Only this one error is reworded; others pass through unchanged.
      if (!answer && answer.error() == shell::dialogs::kUnsupportedPath)
        answer = std::unexpected(std::string("Unsupported folder path: URL is not a valid path"));
      done(std::move(answer));
    });
  });
}

namespace {
struct PickArgs {
  std::optional<std::string> default_path;
  static constexpr auto fields() { return std::tuple{shell::arg("defaultPath", &PickArgs::default_path)}; }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<PickArgs>("pick_local_folder",
                    [](shell::CommandCall& c, PickArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                      auto showing = pick_local_folder(c.app, a.default_path);
                      auto answer = co_await std::move(showing);
                      if (!answer) co_return shell::command_error(answer.error());
                      // The answer has two layers: an error is handled above, and an empty value
                      // means the user cancelled, sent as null.
                      if (!*answer) co_return nullptr;
                      co_return **answer;
                    });
}

}  // namespace folder_picker
