#pragma once
// Reading a whole file with the system's reason when it fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace files {

// The file's bytes, or the errno of the failure; EFBIG when it holds more than `limit` bytes.
std::expected<std::string, int> read_whole(const std::filesystem::path& path, uintmax_t limit = UINTMAX_MAX);

}  // namespace files
