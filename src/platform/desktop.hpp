#pragma once
// The desktop's own handlers, always as child processes with their arguments passed as
// arguments (no shell): open a link or folder with its default application, and show an item
// selected in the file manager.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::chrono::seconds kFileManagerTimeout{3};

// Starts xdg-open (or gio open when xdg-open is missing) and returns without waiting for it.
std::expected<void, std::string> open_with_default(const std::string& target);

// org.freedesktop.FileManager1.ShowItems over the session bus, for an absolute path.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& item);

// "file://" + the path with every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

// Runs a program found on PATH with stdin/stdout/stderr on /dev/null in its own session.
// With `wait`, returns its exit status; without, reaps it in the background and returns 0.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv, bool wait);

}  // namespace platform
