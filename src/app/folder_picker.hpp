#pragma once
// pick_local_folder: the folder dialog for opening a local project folder.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "shell/dialogs.hpp"

namespace shell { class App; class Registrar; }

namespace folder_picker {

inline constexpr const char* kTitle = "Open Local Project Folder";

// The chosen folder, nothing when cancelled, or the error text. A default path that is not an
// existing folder is ignored.
boost::asio::awaitable<shell::dialogs::FolderAnswer> pick_local_folder(
    shell::App& app, std::optional<std::string> default_path);

void register_commands(shell::Registrar& r);

}  // namespace folder_picker
