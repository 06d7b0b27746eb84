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
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace shell {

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

}  // namespace shell
