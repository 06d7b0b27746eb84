#pragma once
// What other clients left on this computer, for the page's host import: PuTTY for Unix's saved
// sessions and MobaXterm's configuration file; and the text files the page saves through the
// native save dialog. The page does all the parsing; this side only reads, finds and writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class Registrar;
}

namespace host_import {

// Larger MobaXterm files are not handed over.
inline constexpr uintmax_t kMobaxtermLimit = 8 * 1024 * 1024;

struct PuttySession {
  std::string name, host_name;
  std::optional<uint32_t> port;
  std::string user_name, protocol, key_file, serial_line;
  std::optional<uint32_t> serial_speed;
};

struct FoundFile {
  std::string path, base64;
};

// "%" and two hex digits become that byte; the bytes are then read as UTF-8 with replacement.
std::string decode_session_name(std::string_view file_name);
// One session file's "Key=Value" lines.
PuttySession read_putty_session(std::string name, std::string_view text);
// The sessions in `folder` (PuTTY's ~/.putty/sessions) sorted by file name; a missing folder
// gives none.
std::expected<std::vector<PuttySession>, std::string> read_putty_sessions(const std::filesystem::path& folder);
std::optional<FoundFile> find_mobaxterm_ini();
// `contents` replaces the file at `path` whole, or the file stays as it was.
std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents);

nlohmann::json to_json(const PuttySession& s);

void register_commands(shell::Registrar& r);

}  // namespace host_import
