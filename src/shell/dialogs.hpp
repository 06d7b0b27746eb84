#pragma once
// Native dialogs. With the window, a GtkFileChooserNative (the desktop portal where there is
// one) on the main loop, owned by the named window. Headless there is no one to ask, so the
// answers come from a queue: the file named by QUENVEL_TEST_DIALOG_ANSWERS, one answer a line
// (an empty line cancels; a files answer holds its paths separated by tabs), shared by every
// kind of dialog and read only in headless mode. Tests fill it; a page cannot reach a
// process's environment, and a windowed run never looks at it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class App;

namespace dialogs {

inline constexpr const char* kAnswersVariable = "QUENVEL_TEST_DIALOG_ANSWERS";
inline constexpr const char* kNeedsWindow = "Folder dialogs need the Quenvel window";
inline constexpr const char* kFileDialogsNeedWindow = "File dialogs need the Quenvel window";
inline constexpr const char* kUnsupportedPath = "Unsupported path: URL is not a valid path";

// A chosen path, nothing when cancelled, or the error text.
using FolderAnswer = std::expected<std::optional<std::string>, std::string>;
using PathAnswer = FolderAnswer;
// The chosen files in the order picked, an empty list when cancelled, or the error text.
using FilesAnswer = std::expected<std::vector<std::string>, std::string>;

struct FolderRequest {
  std::string title;
  std::optional<std::string> start;  // an existing folder, or the system's choice
  std::string owner = "main";
};

struct SaveRequest {
  std::string title;
  std::optional<std::string> start;  // an existing folder, or the system's choice
  std::string name;                  // the proposed file name
  std::string owner = "main";
};

// `done` runs exactly once: on the main loop with the window, at once when headless. Every
// answer is text: a picked path is passed through picked_text.
void pick_folder(App& app, FolderRequest request, std::function<void(FolderAnswer)> done);
void pick_files(App& app, FolderRequest request, std::function<void(FilesAnswer)> done);
// The dialog itself asks before a chosen file is replaced.
void pick_save_path(App& app, SaveRequest request, std::function<void(PathAnswer)> done);

// A pick as text: a plain path with invalid UTF-8 replaced; a file URL without a host (or with
// "localhost") as its decoded path; any other URL fails with kUnsupportedPath.
std::expected<std::string, std::string> picked_text(const std::string& picked);

// What the window is asked to show; its answer is the picks as the dialog gives them (the
// file system's bytes, or the URI of a pick that is no local file), none when cancelled.
enum class Kind { Folder, Files, Save };
struct Shown {
  Kind kind = Kind::Folder;
  std::string title;
  std::optional<std::string> start;
  std::string name;
  std::string owner = "main";
};
using RawAnswer = std::expected<std::vector<std::string>, std::string>;

}  // namespace dialogs
}  // namespace shell
