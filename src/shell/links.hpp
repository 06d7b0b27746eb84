#pragma once
// Links and files handed to the desktop: web and mail links to their default handler, local
// items shown selected in the file manager. Each is checked before the desktop sees it.
#include <expected>
#include <string>
#include <string_view>

namespace shell { class App; class Registrar; }

namespace links {

// Only http://, https:// and mailto: (any letter case) with something after the prefix, and
// no control character anywhere in the link as given.
std::expected<void, std::string> check_external_url(std::string_view url);
std::expected<void, std::string> open_external_url(std::string_view url);

std::expected<void, std::string> reveal_local_path(std::string_view path);

// open_external_url, reveal_local_path.
void register_commands(shell::Registrar& r);

}  // namespace links
