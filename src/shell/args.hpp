#pragma once
// Reads a command's arguments from its JSON object, in the command's own order, with the
// bridge's error texts: "invalid args `key` for command `name`: " + reason.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace shell {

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

}  // namespace shell
