#pragma once
// Test helpers: a scratch folder, a `quenvel --serve` child with its own XDG folders, and
// plain HTTP calls against it (libcurl).
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary folder, named for `name` and this process.
std::filesystem::path scratch_dir(const std::string& name);
// Removes every folder scratch_dir made in this process. The test program calls it when every
// test passed; after a failure the folders stay for a look.
void remove_scratch_dirs();

// Children of `parent` whose program is `program`, zombies included.
int children_named(pid_t parent, const std::string& program);

struct HttpReply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// Gives up after 30 s: a hang guard for a call that should answer soon.
HttpReply http(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers = {}, const std::string& body = {});
// As above with its own limit; 0 waits for the answer however long it takes.
HttpReply http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string& body, std::chrono::seconds limit);

// The environment of a core run in `home`: ours, with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and TMPDIR in its subfolders and no DISPLAY; "KEY=value" entries of
// `overrides` replace or add variables. Creates the subfolders.
std::vector<std::string> core_environment(const std::filesystem::path& home,
                                          const std::vector<std::string>& overrides = {});

struct RunResult {
  int code = -1;     // 128 + signal for a signal death
  std::string out;   // standard output
};
// Runs the binary to its end in `home`'s folders, in `home`.
RunResult run_core(const std::filesystem::path& home, const std::vector<std::string>& args,
                   const std::vector<std::string>& overrides = {});

class ServedCore {
 public:
  explicit ServedCore(const std::string& name, std::vector<std::string> extra_args = {});
  // Runs in an existing home folder, which is left in place afterwards.
  ServedCore(const std::filesystem::path& home, std::vector<std::string> extra_args);
  // As above, with environment overrides as in core_environment.
  ServedCore(const std::filesystem::path& home, std::vector<std::string> extra_args,
             std::vector<std::string> env_overrides);
  // As above, with the core's standard error written to `error_file`.
  ServedCore(const std::filesystem::path& home, std::vector<std::string> extra_args,
             std::vector<std::string> env_overrides, std::filesystem::path error_file);
  ~ServedCore();
  const std::string& url() const { return url_; }      // with #token=
  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }
  HttpReply call(const std::string& command, const std::string& json = "{}");
  HttpReply call(const std::string& command, const std::string& json, std::chrono::seconds limit);
  // The next line the core prints (after a restart: the new address), empty at its end.
  std::string next_line();
  // SIGTERM, then the exit code (128 + signal for a signal death).
  int terminate();
  // SIGKILL: the process ends wherever it is, as in a crash.
  void kill_now();

 private:
  void start(std::vector<std::string> extra_args, const std::vector<std::string>& overrides = {});
  std::filesystem::path home_, error_file_;
  bool own_home_ = true;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;  // kept open: a restarted core prints its address again
  std::string url_, origin_, token_;
};

}  // namespace testsupport
