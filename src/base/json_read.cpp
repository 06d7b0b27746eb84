#include "base/json_read.hpp"

#include "base/json_check.hpp"
#include "base/json_scan.hpp"

#include <fmt/format.h>

namespace shell {

std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case nlohmann::json::value_t::number_float: {
      // 80.0 reads as a float and is refused for an integer: say so with its point.
      std::string n = fmt::format("{}", v.get<double>());
      if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
      return "floating point `" + n + "`";
    }
    case nlohmann::json::value_t::string:
      return "string " + nlohmann::json(v.get<std::string>()).dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

// Thrown from the parser's callback to stop at the first level too deep; never leaves parse_json.
struct TooDeep {
  std::string key;  // the member of the top-level object it was found in
};

std::string too_deep_reason() {
  return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// The document, or TooDeep, or nlohmann's parse_error.
nlohmann::json parse_limited(std::string_view text) {
  std::string top_key;
  nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t ev,
                                               nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // `depth` counts the arrays and objects around the event.
    if (ev == E::key && depth == 1 && parsed.is_string()) top_key = parsed.get<std::string>();
    if ((ev == E::object_start || ev == E::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth)
      throw TooDeep{top_key};
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), limit);
}

// Whether no array or object opens at kMaxJsonDepth or deeper, by a plain scan of the text
// (strings skipped): the parser then needs no check on each of its events.
bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (depth >= kMaxJsonDepth) return false;
        ++depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// As parse_limited; the checks on each event only for a text that needs them, and the quick
// scan first, nlohmann's parser only for what it leaves (a fault, and its reason).
nlohmann::json parse_checked(std::string_view text) {
  if (!within_depth(text)) return parse_limited(text);
  if (auto quick = json_scan::parse(text)) return std::move(*quick);
  return nlohmann::json::parse(text.begin(), text.end());
}

}  // namespace

std::expected<void, std::string> check_json(std::string_view text) {
  if (within_depth(text) && (json_scan::valid(text) || nlohmann::json::accept(text.begin(), text.end()))) return {};
  auto parsed = parse_json(text);  // the parser's own reason
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return {};
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  try {
    return parse_checked(text);
  } catch (const TooDeep&) {
    return std::unexpected(too_deep_reason());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<nlohmann::json, std::string> parse_arguments(std::string_view command,
                                                           std::string_view body) {
  if (body.empty()) return nlohmann::json::object();
  const auto not_an_object = [&] {
    return std::unexpected("invalid args for command `" + std::string(command) +
                           "`: the arguments must be a JSON object");
  };
  try {
    auto parsed = parse_checked(body);
    if (!parsed.is_object()) return not_an_object();
    return parsed;
  } catch (const TooDeep& deep) {
    if (deep.key.empty()) return not_an_object();
    return std::unexpected(arg_error(command, deep.key, too_deep_reason()));
  } catch (const nlohmann::json::exception&) {
    return not_an_object();
  }
}

}  // namespace shell
