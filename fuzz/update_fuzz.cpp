// What an update server sends: the manifest, a signature, and a package unpacked into a scratch
// install tree (and taken back out). Parts: manifest, signature, public key, package.
#include <fstream>

#include "input.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    const fs::path r = fuzz::scratch() / "tree";
    fs::create_directories(r / "bin");
    std::ofstream(r / "bin" / "quenvel") << "old";
    return r;
  }();
  auto p = fuzz::parts(fuzz::text(data, size), 4);
  auto release = update::parse_manifest(p[0]);
  (void)update::parse_version(p[0]);
  const std::string_view sig = p.size() > 1 ? p[1] : std::string_view();
  const std::string_view key = p.size() > 2 ? p[2] : std::string_view();
  const std::string_view pkg = p.size() > 3 ? p[3] : std::string_view();
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(pkg.data()), pkg.size());
  (void)update::verify_package(key, sig, bytes, release ? std::optional<std::string_view>(release->version) : std::nullopt);
  if (auto done = update::install_package(root, bytes)) update::roll_back(*done);
  return 0;
}
