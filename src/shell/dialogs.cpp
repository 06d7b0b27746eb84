#include "shell/dialogs.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "shell/app.hpp"
#include "shell/window.hpp"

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
    return std::unexpected(std::string(kNeedsWindow));
  if (answers[i].empty()) return std::optional<std::string>{};
  return std::optional<std::string>(answers[i]);
}

}  // namespace

void pick_folder(App& app, FolderRequest request, std::function<void(FolderAnswer)> done) {
  if (!app.headless()) {
    app.main_loop().post([request = std::move(request), done = std::move(done)]() mutable {
      pick_folder_in_window(request, std::move(done));
    });
    return;
  }
  (void)request;
  done(next_queued_answer());
}

}  // namespace shell::dialogs
