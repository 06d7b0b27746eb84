#pragma once
// A quick pass over JSON text that nlohmann's own parser would take, for large texts: the
// state file and large call bodies spend most of their time in that parser's lexer, which
// handles one character at a time. It takes exactly what nlohmann::json::parse takes (RFC 8259,
// UTF-8 checked, a leading byte-order mark skipped) and builds the same document; whatever it
// does not take goes to nlohmann, whose error text is the one shown.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell::json_scan {

// Whether nlohmann::json::accept(text) holds. Nesting is not limited here.
bool valid(std::string_view text);

// The document nlohmann::json::parse(text) builds, or none where it would fail.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace shell::json_scan
