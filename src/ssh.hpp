#pragma once
// The System OpenSSH engine's temporary private-key files.
#include <expected>
#include <filesystem>
#include <string>

namespace ssh {

// <private temp root>/keys, created 0700 on first use.
std::expected<std::filesystem::path, std::string> key_file_dir();

// Deletes every file left in the key folder; the folder stays. Errors are ignored.
void sweep_key_files();

}  // namespace ssh
