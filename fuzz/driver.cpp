// Runs a fuzz target without libFuzzer (g++ builds): the files named on the command line, or
// seeds from fuzz/seeds mutated at random for a fixed number of rounds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
constexpr int kRounds = 3000;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  bool files = false;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) seeds.push_back(slurp(e.path()));
    } else {
      run(slurp(p));
      files = true;
    }
  }
  if (files && seeds.empty()) return 0;
  if (seeds.empty()) seeds.push_back("");
  std::mt19937 rng(12345);
  for (int r = 0; r < kRounds; ++r) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits; ++k) {
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(pos, 1, static_cast<char>(rng())); break;
        case 1: if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
        default: if (pos < s.size()) s[pos] = static_cast<char>(rng()); break;
      }
    }
    run(s);
  }
  std::printf("ran %d inputs\n", kRounds);
  return 0;
}
