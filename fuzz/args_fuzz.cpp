// A command's JSON body, parsed as the bridge does and read as every kind of argument.
#include "input.hpp"
#include "shell/args.hpp"

namespace {
template <class T>
void read_all(const shell::Args& a, const nlohmann::json& obj) {
  for (const auto& [key, value] : obj.items()) {
    (void)a.required<T>(key);
    (void)a.optional<T>(key);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return 0;
  shell::Args a(body, "fuzz");
  read_all<std::string>(a, body);
  read_all<bool>(a, body);
  read_all<uint8_t>(a, body);
  read_all<uint16_t>(a, body);
  read_all<uint32_t>(a, body);
  read_all<uint64_t>(a, body);
  read_all<double>(a, body);
  read_all<std::vector<std::string>>(a, body);
  read_all<std::vector<std::pair<std::string, std::string>>>(a, body);
  read_all<nlohmann::json>(a, body);
  (void)a.required<std::string>("missing");
  shell::Args raw(body, "fuzz", true);
  (void)raw.optional<std::string>("any");
  return 0;
}
