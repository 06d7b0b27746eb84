#pragma once
// Native dialogs. With the window, a GtkFileChooserNative (the desktop portal where there is
// one) on the main loop, owned by the named window. Headless there is no one to ask, so the
// answers come from a queue: the file named by QUENVEL_TEST_DIALOG_ANSWERS, one answer a line
// (an empty line cancels), read only in headless mode. Tests fill it; a page cannot reach a
// process's environment, and a windowed run never looks at it.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace shell {

class App;

namespace dialogs {

inline constexpr const char* kAnswersVariable = "QUENVEL_TEST_DIALOG_ANSWERS";
inline constexpr const char* kNeedsWindow = "Folder dialogs need the Quenvel window";

// A chosen path, nothing when cancelled, or the error text.
using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

struct FolderRequest {
  std::string title;
  std::optional<std::string> start;  // an existing folder, or the system's choice
  std::string owner = "main";
};

// `done` runs exactly once: on the main loop with the window, at once when headless.
void pick_folder(App& app, FolderRequest request, std::function<void(FolderAnswer)> done);

}  // namespace dialogs
}  // namespace shell
