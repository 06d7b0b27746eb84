// What a host prints for the OpenSSH engine's file scripts: a listing, the stat script's three
// lines, and the copy script's outcome. The first byte picks the reader.
#include <nlohmann/json.hpp>

#include "input.hpp"
#include "files/remote_fs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto in = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto l = remote_fs::parse_listing(in)) {
        nlohmann::ordered_json j = *l;
        (void)j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      break;
    case 1: {
      auto p = fuzz::parts(in, 2);
      if (auto row = remote_fs::parse_ls_line(p[0], p.size() > 1 ? p[1] : "/")) {
        nlohmann::ordered_json j = *row;
        (void)j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      break;
    }
    case 2: {
      auto p = fuzz::parts(in, 2);
      (void)remote_fs::read_stat_output(p[0], p.size() > 1 ? p[1] : "");
      break;
    }
    default: {
      auto p = fuzz::parts(in, 3);
      std::optional<uint32_t> status;
      if (!p[0].empty()) status = static_cast<uint8_t>(p[0][0]);
      (void)remote_fs::copy_script_result(status, p.size() > 1 ? p[1] : "", p.size() > 2 ? p[2] : "");
    }
  }
  return 0;
}
