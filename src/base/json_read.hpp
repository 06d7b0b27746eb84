#pragma once
// Parses JSON with a depth limit, reads JSON values into typed values with the bridge's reasons
// ("invalid type: string \"x\", expected u16"), and the fields of a JSON record the same way
// ("missing field `host`").
// The command argument reader and the readers of nested records are built on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Arrays and objects nested deeper than this are refused while parsing: copying, comparing and
// writing a JSON value recurse once per level, and a hostile document would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses JSON text of at most kMaxJsonDepth levels. The error is the parser's message, or
// "nesting deeper than 256 levels" for a deeper document.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// A call's argument object from its JSON body (an empty body is an empty object), parsed with
// the depth limit; the error is the bridge's argument error text for `command`.
std::expected<nlohmann::json, std::string> parse_arguments(std::string_view command,
                                                           std::string_view body);

// "invalid args `key` for command `command`: " + reason
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);

// What a JSON value is, in the reader's words: null, boolean `true`, integer `5`, ...
std::string describe_json(const nlohmann::json& v);

template <class T>
struct ArgType;  // how a JSON value converts to T; specialised below

inline std::string mismatch(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

template <>
struct ArgType<std::string> {
  static std::expected<std::string, std::string> read(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(mismatch(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct ArgType<bool> {
  static std::expected<bool, std::string> read(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected(mismatch(v, "a boolean"));
    return v.get<bool>();
  }
};

template <class T>
  requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
struct ArgType<T> {
  static constexpr const char* name() {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
  static std::expected<T, std::string> read(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > std::numeric_limits<T>::max())
        return std::unexpected("invalid value: " + describe_json(v) + ", expected " + name());
      return static_cast<T>(u);
    }
    if (v.is_number_integer())  // negative
      return std::unexpected("invalid value: " + describe_json(v) + ", expected " + name());
    return std::unexpected(mismatch(v, name()));
  }
};

template <>
struct ArgType<double> {
  static std::expected<double, std::string> read(const nlohmann::json& v) {
    if (!v.is_number()) return std::unexpected(mismatch(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct ArgType<std::vector<std::string>> {
  static std::expected<std::vector<std::string>, std::string> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(mismatch(v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return std::unexpected(mismatch(e, "a string"));
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

template <>
struct ArgType<std::vector<std::pair<std::string, std::string>>> {
  static std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read(
      const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(mismatch(v, "a sequence"));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : v) {
      if (!e.is_array()) return std::unexpected(mismatch(e, "a tuple of size 2"));
      if (e.size() != 2)
        return std::unexpected("invalid length " + std::to_string(e.size()) +
                               ", expected a tuple of size 2");
      if (!e[0].is_string()) return std::unexpected(mismatch(e[0], "a string"));
      if (!e[1].is_string()) return std::unexpected(mismatch(e[1], "a string"));
      out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    }
    return out;
  }
};

template <>
struct ArgType<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> read(const nlohmann::json& v) { return v; }
};

// The fields of a record. Errors are the reasons above; the caller adds where they were.
template <class T>
using Read = std::expected<T, std::string>;

// `v` when it is an object, else the mismatch with "struct <name>".
inline Read<const nlohmann::json*> record(const nlohmann::json& v, std::string_view name) {
  if (!v.is_object()) return std::unexpected(mismatch(v, "struct " + std::string(name)));
  return &v;
}

// Present, and a T.
template <class T>
Read<T> required_field(const nlohmann::json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  return ArgType<T>::read(*it);
}

// Absent: the default; present (null included) must be a T.
template <class T>
Read<T> field_or(const nlohmann::json& o, std::string_view key, T def = {}) {
  auto it = o.find(key);
  if (it == o.end()) return def;
  return ArgType<T>::read(*it);
}

// Absent or null: none.
template <class T>
Read<std::optional<T>> optional_field(const nlohmann::json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<T>{};
  auto v = ArgType<T>::read(*it);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

// Absent: empty; else a sequence whose elements `element` reads.
template <class T, class F>
Read<std::vector<T>> list_field(const nlohmann::json& o, std::string_view key, F&& element) {
  std::vector<T> out;
  auto it = o.find(key);
  if (it == o.end()) return out;
  if (!it->is_array()) return std::unexpected(mismatch(*it, "a sequence"));
  for (const auto& e : *it) {
    auto v = element(e);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace shell
