#include "base/json_read.hpp"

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

}  // namespace shell
