/*
 * Lets the user choose a local folder and hands the answer to a coroutine. The command passes its
 * optional default path on, which becomes a dialog request; the dialog's callback then posts its
 * answer to the waiting coroutine's executor. An answer is an error, an empty choice or a path,
 * and the command turns these into a command error, null or the path string.
 */
#include "folder_picker.hpp"

#include <sys/stat.h>

#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace folder_picker {

using shell::dialogs::FolderAnswer;

namespace {

// Built outside the coroutine: g++ 12 mishandles aggregate temporaries inside coroutine frames.
shell::dialogs::FolderRequest request_for(const std::optional<std::string>& default_path) {
  shell::dialogs::FolderRequest req;
  req.title = kTitle;
  struct stat st {};
  // A default that is missing or not a folder is dropped silently, leaving the request's own start
  // value. stat follows links, so a link to a folder is accepted.
  if (default_path && ::stat(default_path->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    req.start = *default_path;
  return req;
}

// The operation async_initiate starts, with the coroutine's completion handler. It moves its
// request out, so one object serves one dialog.
struct ShowDialog {
  shell::App* app;
  shell::dialogs::FolderRequest req;
  template <class Handler>
  void operator()(Handler handler) {
    // The handler may be move-only; sharing it lets the callback be copied all the same.
    auto shared = std::make_shared<Handler>(std::move(handler));
    shell::dialogs::pick_folder(*app, std::move(req), [shared](FolderAnswer answer) {
      auto ex = boost::asio::get_associated_executor(*shared);
      // Posted, not called directly, so the coroutine never resumes inside the dialog's callback.
      boost::asio::post(ex, [shared, answer = std::move(answer)]() mutable {
        std::move (*shared)(std::move(answer));
      });
    });
  }
};

}  // namespace

boost::asio::awaitable<FolderAnswer> pick_local_folder(shell::App& app,
                                                       std::optional<std::string> default_path) {
  // The task waits without holding a thread; the answer resumes it on its own executor.
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(FolderAnswer)>(
      ShowDialog{&app, request_for(default_path)}, boost::asio::use_awaitable);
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
                      // The outer check was for an error; this one is for an answer without a
                      // folder, which is no failure.
                      if (!*answer) co_return nullptr;
                      co_return **answer;
                    });
}

}  // namespace folder_picker
