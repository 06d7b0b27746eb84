#pragma once
// Reads a command's arguments from its JSON object, in the command's own order, with the
// bridge's error texts: "invalid args `key` for command `name`: " + reason.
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

// What a JSON value is, in the reader's words: null, boolean `true`, integer `5`, ...
std::string describe_json(const nlohmann::json& v);

template <class T>
struct ArgType;  // how a JSON value converts to T; specialised below

class Args {
 public:
  // `raw` is true when the call carried bytes instead of a JSON object.
  Args(const nlohmann::json& object, std::string command, bool raw = false)
      : obj_(object), command_(std::move(command)), raw_(raw) {}

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    if (raw_) return std::unexpected(error(key, bytes_reason(key)));
    auto it = obj_.find(key);
    if (it == obj_.end())
      return std::unexpected(
          error(key, "command " + command_ + " missing required key " + std::string(key)));
    auto v = ArgType<T>::read(*it);
    if (!v) return std::unexpected(error(key, v.error()));
    return std::move(*v);
  }

  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    if (raw_) return std::unexpected(error(key, bytes_reason(key)));
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return std::optional<T>{};
    auto v = ArgType<T>::read(*it);
    if (!v) return std::unexpected(error(key, v.error()));
    return std::optional<T>(std::move(*v));
  }

  const std::string& command() const { return command_; }

 private:
  std::string error(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
  }
  std::string bytes_reason(std::string_view key) const {
    return "command " + command_ + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
  }
  const nlohmann::json& obj_;
  std::string command_;
  bool raw_;
};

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

}  // namespace shell
