// Runs a fuzz target over files instead of under libFuzzer: `fuzz_replay <target> <file or
// folder>...`; every file named, and every file in the folders named, is one input. The test
// builds replay the seeds with it (and, given the folder, a corpus that `make fuzz` grew)
// without a clang build of the core. Every target is linked in, each under its own name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

#define QUENVEL_FUZZ_TARGET(name) extern "C" int quenvel_fuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef QUENVEL_FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  FuzzEntry entry;
};

#define QUENVEL_FUZZ_TARGET(name) {#name, quenvel_fuzz_##name},
constexpr Target kTargets[] = {
#include "fuzz_targets.inc"
};
#undef QUENVEL_FUZZ_TARGET

void run_file(FuzzEntry entry, const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A copy the exact size of the input, so that reading past its end is caught.
  auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
  std::copy(bytes.begin(), bytes.end(), copy);
  entry(copy, bytes.size());
  delete[] copy;
}

}  // namespace

int main(int argc, char** argv) {
  FuzzEntry entry = nullptr;
  if (argc > 1)
    for (const auto& t : kTargets)
      if (t.name == argv[1]) entry = t.entry;
  if (!entry) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <file or folder>...; targets:");
    for (const auto& t : kTargets) std::fprintf(stderr, " %.*s", int(t.name.size()), t.name.data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  size_t inputs = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg, ec))
        if (e.is_regular_file()) run_file(entry, e.path()), ++inputs;
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      run_file(entry, arg), ++inputs;
    }
  }
  std::printf("%zu inputs\n", inputs);
  return inputs ? 0 : 1;
}
