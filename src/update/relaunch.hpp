#pragma once
// The restart: after the shutdown the program starts again with the same arguments (the new
// executable after an install), hands it the single-instance lock by having let it go, and
// waits until the new one reports that its page is served. Then the old one ends with 0; an
// installed update is committed (the old files go). A new program that ends or hangs before
// that is a failed start: the old files are put back and the old program runs again in place.
#include <chrono>
#include <filesystem>
#include <optional>

#include "update/package.hpp"

namespace update {

inline constexpr std::chrono::seconds kStartLimit{120};
// The environment variable that names the descriptor a restarted program reports on.
inline constexpr const char* kStartedFdVariable = "QUENVEL_STARTED_FD";

// The running executable as it was when the program started (an install renames it later).
const std::filesystem::path& program_path();

// Takes the descriptor a restarting parent left us, before any child process can inherit it.
void adopt_start_report();
// Once the page is served.
void report_started();

// Returns the exit code for this process; with a failed start after an install it does not
// return, it becomes the old program again.
int relaunch(char** argv, const std::optional<Installed>& installed);

}  // namespace update
