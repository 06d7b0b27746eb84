#pragma once
// Installing a package in place: our Linux layer for the Windows installer and its "passive"
// mode. A package is a gzip tar of the install tree (bin/quenvel, lib/quenvel/quenvel-window.so,
// the desktop entry, the icons), named relative to the tree's root, the folder that holds the
// running program's own folder bin/. It is unpacked into a staging folder in that root, every
// entry checked (no absolute names, no "..", regular files and folders only, nothing that
// leaves the tree through a link), then each file is renamed over its old one. The old files
// stay beside them as "<name>.old" until the new program has started once; until then they
// can be put back.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace update {

inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;
inline constexpr const char* kOldSuffix = ".old";

struct Installed {
  std::filesystem::path root;
  std::filesystem::path executable;               // root/bin/quenvel
  std::vector<std::filesystem::path> replaced;    // files whose old version is "<file>.old"
  std::vector<std::filesystem::path> added;       // files that had no old version
  std::vector<std::filesystem::path> made_dirs;   // folders the install made, outermost first
};

// The tree the running program at `program` belongs to, or why it cannot update itself.
std::expected<std::filesystem::path, std::string> install_root(const std::filesystem::path& program);

std::expected<Installed, std::string> install_package(const std::filesystem::path& root,
                                                      std::span<const unsigned char> tar_gz);

// Puts every old file back and takes the new ones away. Errors are ignored: it does what it can.
void roll_back(const Installed& installed);
// The new program has started: the old files go.
void commit(const Installed& installed);

}  // namespace update
