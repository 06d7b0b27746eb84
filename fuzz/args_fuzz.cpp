// A command's JSON body, parsed as the bridge does (with its depth limit) and read as every kind
// of argument, one at a time and as a described argument struct.
#include "input.hpp"
#include "shell/args.hpp"

namespace {
struct Described {
  std::string session_id;
  uint16_t cols = 0;
  std::optional<std::vector<std::string>> names;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &Described::session_id),
                      shell::arg("cols", &Described::cols), shell::arg("names", &Described::names)};
  }
};

template <class T>
void read_all(const shell::Args& a, const nlohmann::json& obj) {
  for (const auto& [key, value] : obj.items()) {
    (void)a.required<T>(key);
    (void)a.optional<T>(key);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = shell::parse_arguments("fuzz", fuzz::text(data, size));
  if (!parsed) return 0;
  const nlohmann::json& body = *parsed;
  shell::Args a(body, "fuzz");
  (void)a.read<Described>();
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
