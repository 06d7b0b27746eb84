/*
 * Runs the program under test as a child process and talks to it over HTTP. Each child gets a home
 * folder of its own and an environment rebuilt around it, so it does not touch the user's files. A
 * short run is read to its end and reports its exit code; a served core stays up, and its first
 * output line supplies the address and token for later calls. Scratch folders are recorded as they
 * are made so that they can be removed together.
 */
#include "support/process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include "test_paths.hpp"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {
struct ScratchList {
  std::mutex mutex;
  std::vector<fs::path> made;
};
// Reached through a function: a fixture made before main may already ask for a folder.
ScratchList& scratch_list() {
  // Never deleted, so it is still usable while other static objects are being destroyed.
  static ScratchList* list = new ScratchList;
  return *list;
}
}  // namespace

// The process id keeps parallel test programs apart: "web" in process 4242 becomes
// quenvel-test-web-4242. Asking again for the same name in one process empties the folder.
fs::path scratch_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("quenvel-test-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  auto& list = scratch_list();
  std::lock_guard lock(list.mutex);
  // A name asked for twice is listed once.
  if (std::find(list.made.begin(), list.made.end(), p) == list.made.end()) list.made.push_back(p);
  return p;
}

void remove_scratch_dirs() {
  auto& list = scratch_list();
  std::lock_guard lock(list.mutex);
  for (const auto& p : list.made) {
    // An error on one folder is swallowed, so the rest are still removed.
    std::error_code ec;
    fs::remove_all(p, ec);
  }
  list.made.clear();
}

// Counts direct children only, not grandchildren. Linux cuts the name in stat to 15 bytes, so a
// longer `program` never matches.
int children_named(pid_t parent, const std::string& program) {
  int n = 0;
  const std::string want = std::to_string(parent);
  for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    std::ifstream f(e.path() / "stat");
    std::string stat;
    // Most entries in /proc are not processes, and a process may end during the scan.
    if (!f || !std::getline(f, stat)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    // For "812 (my (x) app) S 700" the first "(" and the last ")" enclose "my (x) app", and two
    // characters further on the state begins.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == want && stat.substr(open + 1, close - open - 1) == program) ++n;
  }
  return n;
}

namespace {
size_t on_body(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  // curl treats any other count as a failed write and aborts the transfer.
  return s * n;
}
// Names are stored in lower case, so "Content-Type: text/html" is found as content-type. The
// status line has no colon and is passed over; a repeated header keeps its last value.
size_t on_header(char* p, size_t s, size_t n, void* u) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string k = line.substr(0, colon);
    // The cast matters because tolower is undefined for negative values other than EOF.
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(u))[k] = v;
  }
  return s * n;
}
}  // namespace

HttpReply http(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers, const std::string& body) {
  return http(method, url, headers, body, std::chrono::seconds(30));
}

HttpReply http(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers, const std::string& body, std::chrono::seconds limit) {
  HttpReply r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (method == "POST") {
    // curl keeps this pointer without copying the text, so `body` has to live until the transfer
    // is done. For other methods the body is not sent.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  // Bypasses any proxy named in the environment, so requests to the local core go there directly.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // When the transfer fails, the status keeps its initial value, and that is how callers notice.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// Starts from the test's own environment, drops what would lead to the user's session or folders,
// and points those variables into `home`. It also creates the folders, and with them `home`
// itself, so it has to run before the child is started there.
std::vector<std::string> core_environment(const fs::path& home,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.starts_with("HOME=") || kv.starts_with("XDG_") || kv.starts_with("TMPDIR=") ||
        kv.starts_with("DISPLAY="))
      continue;
    env_s.push_back(kv);
  }
  for (auto sub : {"data", "config", "runtime", "tmp"}) fs::create_directories(home / sub);
  // The XDG rules ask for a runtime folder that only its owner can use.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  env_s.push_back("HOME=" + home.string());
  env_s.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_s.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env_s.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env_s.push_back("TMPDIR=" + (home / "tmp").string());
  for (const auto& o : overrides) {
    // The key includes its "=", so HOME= does not match HOMEPAGE=. Each override must contain one:
    // an empty key would match every variable.
    const std::string key = o.substr(0, o.find('=') + 1);
    std::erase_if(env_s, [&](const std::string& kv) { return kv.starts_with(key); });
    env_s.push_back(o);
  }
  return env_s;
}

// Waits for the program to finish and returns what it wrote to standard output; its standard error
// goes wherever the test's does.
RunResult run_core(const fs::path& home, const std::vector<std::string>& args,
                   const std::vector<std::string>& overrides) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
  std::vector<std::string> env_s = core_environment(home, overrides);
  // These pointers lead into the strings of `env_s`, which must not change until the spawn is
  // done.
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_s{QUENVEL_BINARY};
  args_s.insert(args_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : args_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, QUENVEL_BINARY, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start quenvel");
  }
  RunResult r;
  char buf[4096];
  // Reading comes before waitpid, since a child blocked on a full pipe would never exit. The end
  // is seen only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

ServedCore::ServedCore(const std::string& name, std::vector<std::string> extra_args) {
  home_ = scratch_dir(name);
  start(std::move(extra_args));
}

// A folder passed in stays the caller's and is not deleted, so a second core can be started on the
// same data.
ServedCore::ServedCore(const fs::path& home, std::vector<std::string> extra_args)
    : home_(home), own_home_(false) {
  start(std::move(extra_args));
}

ServedCore::ServedCore(const fs::path& home, std::vector<std::string> extra_args,
                       std::vector<std::string> env_overrides)
    : home_(home), own_home_(false) {
  start(std::move(extra_args), env_overrides);
}

ServedCore::ServedCore(const fs::path& home, std::vector<std::string> extra_args,
                       std::vector<std::string> env_overrides, fs::path error_file)
    : home_(home), error_file_(std::move(error_file)), own_home_(false) {
  start(std::move(extra_args), env_overrides);
}

// Returns once the core has printed its address, so a constructed object is ready for calls.
void ServedCore::start(std::vector<std::string> extra_args,
                       const std::vector<std::string>& overrides) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // Opened for appending, so a later core given the same file adds to what the earlier one wrote.
  if (!error_file_.empty())
    posix_spawn_file_actions_addopen(&fa, 2, error_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> env_s = core_environment(home_, overrides);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_s{QUENVEL_BINARY, "--serve"};
  args_s.insert(args_s.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_addchdir_np(&fa, home_.c_str());
  if (posix_spawn(&pid_, QUENVEL_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start quenvel");
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  // The stream takes over the descriptor, and closing it in the destructor closes the pipe.
  out_ = ::fdopen(out[0], "r");
  // Blocks until the core prints a line or closes its output; the latter gives an empty string.
  url_ = next_line();
  if (url_.empty()) throw std::runtime_error("quenvel printed no address");
  auto hash = url_.find("/#token=");
  if (hash == std::string::npos) throw std::runtime_error("unexpected address: " + url_);
  origin_ = url_.substr(0, hash);
  token_ = url_.substr(hash + 8);
}

// An empty result means either the end of output or a blank line. A line over 511 characters
// arrives in pieces over several calls.
std::string ServedCore::next_line() {
  char line[512] = {};
  if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

ServedCore::~ServedCore() {
  // The core is stopped before its home is removed, so it cannot write into a folder that is being
  // deleted.
  if (pid_ > 0) terminate();
  if (out_) std::fclose(out_);
  std::error_code ec;
  if (own_home_) fs::remove_all(home_, ec);
}

HttpReply ServedCore::call(const std::string& command, const std::string& json) {
  return call(command, json, std::chrono::seconds(30));
}

HttpReply ServedCore::call(const std::string& command, const std::string& json, std::chrono::seconds limit) {
  // Escaping keeps the command a single path segment: "a/b" becomes a%2Fb.
  char* esc = curl_easy_escape(nullptr, command.c_str(), static_cast<int>(command.size()));
  std::string url = origin_ + "/ipc/" + esc;
  curl_free(esc);
  return http("POST", url, {"Authorization: Bearer " + token_, "Content-Type: application/json"},
              json, limit);
}

// Asks the core to stop and waits, without a limit, until it has. Returns -1 when none is running.
int ServedCore::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Forgetting the id makes a second call harmless; after the wait the system may give that number
  // to another process.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGKILL cannot be caught, so the core gets no chance to save or tidy up. The home folder stays
// until the destructor, so what a crash leaves behind can be examined.
void ServedCore::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testsupport
