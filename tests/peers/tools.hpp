#pragma once
// Running the real tools that tests lean on (ssh-keygen, puttygen, ...) and small file helpers.
#include <cstddef>
#include <filesystem>
#include <string>

namespace peers {

struct RunResult {
  int status = -1;     // exit status, -1 when the shell couldn't run
  std::string output;  // standard output and standard error together
};

// Runs a command line with /bin/sh; output is captured.
RunResult sh(const std::string& command);
// Runs and fails the calling test (ADD_FAILURE) on a non-zero status; returns the output.
std::string sh_ok(const std::string& command);
// sh_ok without the trailing newlines.
std::string sh_out(const std::string& command);

// How often `needle` occurs in `hay`, overlaps counted.
std::size_t count(const std::string& hay, const std::string& needle);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text, int mode = 0600);
// A single-quoted word for /bin/sh.
std::string q(const std::string& s);
// A TCP port free on every address a moment ago, outside the range the kernel hands out itself.
int free_port();

}  // namespace peers
