// The desktop's association files as the ssh:// link handler reads and rewrites them: the first
// part is the user's mimeapps.list, the second a desktop entry it may name.
#include <cstdlib>
#include <fstream>

#include "input.hpp"
#include "shell/url_scheme.hpp"

namespace fs = std::filesystem;

namespace {
void write(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path config = fuzz::scratch() / "config", apps = fuzz::scratch() / "data" / "applications";
  static shell::XdgSchemeStore store = [] {
    fs::create_directories(config);
    fs::create_directories(apps);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fuzz::scratch() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (fuzz::scratch() / "none").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (fuzz::scratch() / "none").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "fuzz", 1);
    return shell::XdgSchemeStore("/usr/bin/quenvel", "quenvel", fuzz::scratch() / "previous");
  }();
  auto p = fuzz::parts(fuzz::text(data, size), 2);
  write(store.mimeapps_file(), p[0]);
  write(apps / "other.desktop", p.size() > 1 ? p[1] : "");
  (void)store.is_registered();
  (void)store.open_command();
  (void)store.has_user_class();
  (void)store.user_command();
  (void)store.set_user_command("other.desktop");
  (void)store.delete_user_class();
  return 0;
}
