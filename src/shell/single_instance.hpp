#pragma once
// One running instance per user. The first start holds a lock file and listens on a Unix
// socket, both in a 0700 folder of the user's runtime directory; a later start hands its
// arguments and working folder over that socket and ends. Only peers of our own uid are heard
// (SO_PEERCRED): addresses handed over this way connect without asking, so nobody else may.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell {

class App;

namespace single_instance {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandedArgs = 9;         // the program path and what is looked at
inline constexpr std::size_t kMaxHandedArgBytes = 2049;  // longer ones are dropped anyway
inline constexpr std::chrono::milliseconds kIoTimeout{3000};
inline constexpr std::chrono::milliseconds kRetryStep{50};
inline constexpr int kClaimAttempts = 100;  // a first start may still be opening its socket

inline constexpr const char* kLockName = "instance.lock";
inline constexpr const char* kSocketName = "instance.sock";

struct Handoff {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The first instance: the held lock and the listening socket.
class Instance {
 public:
  Instance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Hears second starts on a thread of its own; `on_second` runs on the main loop.
  void listen(App& app, std::function<void(App&, Handoff)> on_second);
  // Stops hearing (joins the thread); the lock stays held until the process ends.
  void stop();

 private:
  void serve();
  void answer(int fd);
  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  App* app_ = nullptr;
  std::function<void(App&, Handoff)> on_second_;
  std::thread thread_;
};

struct Claim {
  std::unique_ptr<Instance> first;  // set when this process is the running instance
  bool handed_off = false;          // a running instance took our arguments
  bool other_running = false;       // an instance holds the lock but the hand-over failed
  std::string error;                // neither: why
};

// `dir` is made 0700 (and must be ours); `mine` is what a second start hands over.
Claim claim(const std::filesystem::path& dir, const Handoff& mine);

// The folder for this application under the user's runtime directory.
std::filesystem::path folder(const std::string& identifier);

// The wire form of a hand-over, bounded as above; and its reading (nothing when malformed).
std::string encode(const Handoff& h);
std::optional<Handoff> decode(std::string_view bytes);

}  // namespace single_instance
}  // namespace shell
