#pragma once
// Reads a command's arguments from its JSON object, in the command's own order, with the
// bridge's error texts: "invalid args `key` for command `name`: " + reason.
//
// A command describes its arguments once, as a struct whose members are read in the order of
// its `fields()`; an std::optional member is an optional argument:
//
//   struct Resize {
//     std::string session_id;
//     uint16_t cols = 0, rows = 0;
//     static constexpr auto fields() {
//       return std::tuple{shell::arg("sessionId", &Resize::session_id),
//                         shell::arg("cols", &Resize::cols), shell::arg("rows", &Resize::rows)};
//     }
//   };
//   auto a = call.reader().read<Resize>();  // the first failing argument is the error
//
// A new argument type is one specialisation of ArgType<T>.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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

template <class S, class M>
struct ArgField {
  std::string_view key;
  M S::*member;
};

// One argument of a command's argument struct: its camelCase key and the member it fills.
template <class S, class M>
constexpr ArgField<S, M> arg(std::string_view key, M S::*member) {
  return {key, member};
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// What a JSON value is, in the reader's words: null, boolean `true`, integer `5`, ...
std::string describe_json(const nlohmann::json& v);

template <class T>
struct ArgType;  // how a JSON value converts to T; specialised below

// "invalid args `key` for command `command`: " + reason
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);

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

  // Every argument of `S`, in the order of `S::fields()`; stops at the first that fails.
  template <class S>
  std::expected<S, std::string> read() const {
    S out{};
    std::string failed;
    std::apply([&](const auto&... f) { (void)(... && read_field(out, f, failed)); }, S::fields());
    if (!failed.empty()) return std::unexpected(std::move(failed));
    return out;
  }

  const std::string& command() const { return command_; }

 private:
  template <class S, class M>
  bool read_field(S& out, const ArgField<S, M>& f, std::string& failed) const {
    if constexpr (IsOptional<M>::value) {
      auto v = optional<typename M::value_type>(f.key);
      if (!v) return failed = std::move(v.error()), false;
      out.*f.member = std::move(*v);
    } else {
      auto v = required<M>(f.key);
      if (!v) return failed = std::move(v.error()), false;
      out.*f.member = std::move(*v);
    }
    return true;
  }

  std::string error(std::string_view key, const std::string& reason) const {
    return arg_error(command_, key, reason);
  }
  std::string bytes_reason(std::string_view key) const {
    return "command " + command_ + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
  }
  const nlohmann::json& obj_;
  std::string command_;
  bool raw_;
};

// The arguments of the commands that take only a session id, or only a path.
struct SessionIdArgs {
  std::string session_id;
  static constexpr auto fields() { return std::tuple{arg("sessionId", &SessionIdArgs::session_id)}; }
};
struct PathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path)}; }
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
