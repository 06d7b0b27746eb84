#pragma once
// Whether a text is JSON that shell::parse_json would take, without building the document: for
// a large text that is only stored (the state file). The error is parse_json's.
#include <expected>
#include <string>
#include <string_view>

namespace shell {

std::expected<void, std::string> check_json(std::string_view text);

}  // namespace shell
