#pragma once
// The transfer engine's shared pieces: the registry of running jobs, their resume points and the
// uploads the page feeds in pieces; the control of one job (cancellation and pause) and the two
// ways a job obeys it; the file side of a session (`Endpoint`) with its byte streams; and the
// `ssh` children that carry those streams on the OpenSSH engine.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "registry/conn.hpp"
#include "platform/child.hpp"
#include "files/remote_fs.hpp"
#include "files/sftp_partial.hpp"
#include "sshclient/sftp.hpp"

namespace shell {
class App;
class Registrar;
}  // namespace shell

struct ResumePoint;  // where a stopped transfer can continue (transfer_jobs.cpp)
struct ChunkEntry;   // an upload the page sends in pieces

namespace transfers {

// A map behind its own mutex. Unlike the session registry's maps it never becomes unusable: a
// task that fails while holding it leaves the data as it was, and the next holder goes on.
template <class T>
struct Locked {
  std::mutex mutex;
  T value{};
};
template <class T>
struct Held {
  std::unique_lock<std::mutex> lock;
  T& value;
  T* operator->() { return &value; }
  T& operator*() { return value; }
};
template <class T>
Held<T> lock(Locked<T>& l) {
  return Held<T>{std::unique_lock(l.mutex), l.value};
}

// Wakes every coroutine waiting on it. Each notification advances the version, so a waiter that
// looked at version v wakes at once when something happened after it looked.
class Wakeup {
 public:
  struct Waiter;
  uint64_t version();
  void notify();
  // Returns when any of the wakeups has moved past the version seen.
  static boost::asio::awaitable<void> any(std::vector<std::pair<Wakeup*, uint64_t>> seen);

 private:
  std::mutex m_;
  uint64_t version_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The failure of a job step.
struct Fail {
  enum class Kind { Cancelled, Error };
  Kind kind = Kind::Error;
  std::string text;
  static Fail cancelled() { return {Kind::Cancelled, {}}; }
  static Fail error(std::string t) { return {Kind::Error, std::move(t)}; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  std::string message() const { return is_cancelled() ? "Cancelled" : text; }
};
inline constexpr const char* kCancelled = "Cancelled";

// True with probability one half: the choice between two branches that are ready together.
bool coin();

// The control of one job: a one-way cancellation and a watched pause flag.
class JobCtl : public std::enable_shared_from_this<JobCtl> {
 public:
  static std::shared_ptr<JobCtl> make() { return std::make_shared<JobCtl>(); }
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Runs `fn` once the job is cancelled (at once when it already is): a step abandoned by the
  // cancel is stopped where it stands, not left to finish later.
  void on_cancel(std::function<void()> fn);
  // Stores the value and wakes every watcher, also when it does not change.
  void set_paused(bool paused);
  bool paused();

  // Between steps: Cancelled, or success once the job is not paused.
  boost::asio::awaitable<std::expected<void, Fail>> checkpoint();

  // Around one awaited step: the step's own result, or Cancelled as soon as the job is cancelled
  // (the step is then abandoned where it stands; what it holds goes when it ends).
  template <class T>
  boost::asio::awaitable<std::expected<T, Fail>> guard(boost::asio::awaitable<T> op) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto slot = std::make_shared<Slot<T>>();
    boost::asio::co_spawn(ex, std::move(op), [slot](std::exception_ptr e, T v) {
      {
        std::lock_guard lk(slot->m);
        if (e) slot->error = e;
        else slot->value.emplace(std::move(v));
        slot->done = true;
      }
      slot->wake.notify();
    });
    for (;;) {
      const uint64_t seen_done = slot->wake.version(), seen_cancel = cancel_wake_.version();
      bool done;
      {
        std::lock_guard lk(slot->m);
        done = slot->done;
      }
      const bool stop = cancelled();
      if (done && (!stop || coin())) {
        std::lock_guard lk(slot->m);
        if (slot->error) std::rethrow_exception(slot->error);
        co_return std::move(*slot->value);
      }
      if (stop) co_return std::unexpected(Fail::cancelled());
      std::vector<std::pair<Wakeup*, uint64_t>> seen{{&slot->wake, seen_done}, {&cancel_wake_, seen_cancel}};
      auto waking = Wakeup::any(std::move(seen));
      co_await std::move(waking);
    }
  }

 private:
  template <class T>
  struct Slot {
    std::mutex m;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    Wakeup wake;
  };
  std::atomic<bool> cancelled_{false};
  Wakeup cancel_wake_;
  std::mutex hooks_m_;
  std::vector<std::function<void()>> hooks_;
  std::mutex pause_m_;
  bool paused_ = false;
  Wakeup pause_wake_;
};

}  // namespace transfers

struct TransferState;

namespace transfers {

// Removes its id from the running jobs when it goes.
class JobGuard {
 public:
  JobGuard(TransferState& state, std::string id) : state_(&state), id_(std::move(id)) {}
  JobGuard(JobGuard&& o) noexcept : state_(std::exchange(o.state_, nullptr)), id_(std::move(o.id_)) {}
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

 private:
  TransferState* state_;
  std::string id_;
};

inline constexpr const char* kAlreadyRunning = "This transfer is already running";

}  // namespace transfers

struct TransferState {
  transfers::Locked<std::unordered_map<std::string, std::shared_ptr<transfers::JobCtl>>> jobs;
  transfers::Locked<std::unordered_map<std::string, std::shared_ptr<ResumePoint>>> resume_points;
  transfers::Locked<std::unordered_map<std::string, std::shared_ptr<ChunkEntry>>> chunks;

  // A fresh control under `id` (test and insert under the one lock), or "This transfer is
  // already running".
  std::expected<std::pair<std::shared_ptr<transfers::JobCtl>, transfers::JobGuard>, std::string> register_job(
      const std::string& id);
};

namespace transfers {

using Answer = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

inline constexpr const char* kFolderRefusal =
    "Folder transfers need the built-in SSH engine. Switch this host to the built-in engine in its settings, "
    "or transfer files one at a time.";
// The OpenSSH engine's scripts; each reads its arguments as "$1", "$2".
extern const std::string_view kRemoveScript, kReaderScript, kWriterScript;
inline constexpr auto kChildLimit = std::chrono::seconds(30);
inline constexpr auto kRecoverLimit = std::chrono::seconds(10);
inline constexpr size_t kPipeBuffer = 8192;

// An `ssh` child of a stream: killed (with its group) and reaped when it goes before its end.
struct SshChild {
  platform::Child process;
  int err = -1;  // the error output's pipe
  int out = -1;  // the standard output's pipe while nobody took it as the stream
  // The pid a cancel may kill, until the child is reaped.
  std::shared_ptr<std::atomic<int>> armed;
  explicit SshChild(platform::Child p);
  // Killed as soon as the job is cancelled.
  void arm(JobCtl& job) const;
  ~SshChild();
  SshChild(const SshChild&) = delete;
  SshChild& operator=(const SshChild&) = delete;
};

// Starts `ssh` running `script` with `args` as $1, $2, ...; with `write` its standard input is the
// stream, otherwise its standard output.
Result<std::unique_ptr<SshChild>> spawn_ssh(const HostConnectionInfo& info, std::string_view script,
                                            const std::vector<std::string>& args, bool write);
// Waits at most 30 s for the child to end while draining its pipes, and judges its exit.
boost::asio::awaitable<Answer> child_result(std::unique_ptr<SshChild> child);
// What an exit code and error output of a transfer's `ssh` mean (success: none).
std::optional<std::string> judge_exit(int code, std::string_view err);

// A byte stream of a copy; one task uses it at a time. Steps are separate coroutines holding a
// shared reference, so that a step abandoned by a cancelled job keeps what it uses alive.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `max` bytes; empty at the end.
  virtual boost::asio::awaitable<Result<std::string>> read(size_t max) = 0;
};
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // How many bytes were taken (at least one), or the error.
  virtual boost::asio::awaitable<Result<size_t>> write(std::string_view bytes) = 0;
  // Completes what is pending and closes.
  virtual boost::asio::awaitable<Answer> shutdown() = 0;
  // Bytes the target is known to hold, where the target answers each write; none when every
  // byte taken is written.
  virtual std::optional<uint64_t> acknowledged() const { return std::nullopt; }
};
boost::asio::awaitable<Result<std::string>> read_some(std::shared_ptr<ByteReader> r, size_t max);
// Every byte, in as many writes as the writer takes; the error text is the writer's.
boost::asio::awaitable<Answer> write_all(std::shared_ptr<ByteWriter> w, std::string bytes);

struct Source {
  std::unique_ptr<SshChild> child;
  std::shared_ptr<ByteReader> reader;
  // The source's permission bits, where its side tells them.
  std::optional<uint32_t> mode;
};

// Where a local write goes until its last byte is written: beside the target, hidden, so that a
// failure, cancel or crash never leaves part of a file under the target's name.
std::string local_partial(const std::string& path);
using remote_fs::kPartSuffix;
using remote_fs::remote_partial;

struct Sink {
  std::unique_ptr<SshChild> child;
  std::string label;
  std::shared_ptr<ByteWriter> writer;
  // The child's end showed that the script never reached the target (it refused an existing
  // one, or `ssh` failed), so nothing there is this upload's.
  bool untouched = false;
  // The partial it fills, renamed over `label` once complete; empty when the target itself is
  // written.
  std::string partial{};
  bool exclusive = false;
  std::optional<uint32_t> mode{};
  // Where a remote partial is finished: the SFTP channel, or the OpenSSH host with the count of
  // bytes sent.
  std::shared_ptr<sshclient::sftp::Client> sftp{};
  std::optional<HostConnectionInfo> host{};
  std::shared_ptr<uint64_t> written{};
  shell::App* app = nullptr;
  // The server took no partial beside the target, so the target itself is written.
  bool direct = false;
  // The job it writes for: once that is cancelled, the child is killed and nothing takes the
  // target's name, even when the abandoned step ends later.
  std::shared_ptr<JobCtl> ctl{};
  void arm(JobCtl& job);

  Result<std::shared_ptr<ByteWriter>> get_writer() const;
  // After a complete copy.
  static boost::asio::awaitable<Answer> finish(Sink sink);
  // After a failed copy: the sink closes and the child's own message, when it failed, takes the
  // place of `message`.
  static boost::asio::awaitable<std::string> failure(Sink& sink, std::string message);
};

// The file side of one session.
struct Endpoint {
  struct Sftp {
    std::string home;
    std::shared_ptr<sshclient::SshSession> session;
    std::shared_ptr<sshclient::sftp::Client> sftp;
  };
  struct Local {
    std::optional<std::string> default_dir;
  };
  struct OpenSsh {
    HostConnectionInfo info;
  };
  std::variant<Sftp, Local, OpenSsh> side;
  shell::App* app = nullptr;

  static boost::asio::awaitable<Result<Endpoint>> open(shell::App& app, std::string session_id);
  bool is_openssh() const { return std::holds_alternative<OpenSsh>(side); }
  std::string resolve(std::string_view path) const;
  boost::asio::awaitable<Result<std::optional<remote_fs::PathInfo>>> stat(std::string path) const;
  boost::asio::awaitable<Result<sshclient::sftp::Walk>> walk(std::string root) const;
  boost::asio::awaitable<Answer> mkdir(std::string path) const;
  boost::asio::awaitable<void> remove_file(std::string path) const;
  // One file, or one empty folder; the reason when it stays.
  boost::asio::awaitable<Answer> remove_entry(std::string path, bool folder) const;
  // The names in a folder.
  boost::asio::awaitable<Result<std::vector<std::string>>> names(std::string folder) const;
  boost::asio::awaitable<void> set_mtime(std::string path, uint64_t seconds) const;
  boost::asio::awaitable<void> recover() const;
  // Refuses a copy whose target is its source, or lies inside the source folder, before
  // anything is opened: the refusal's text, or none.
  boost::asio::awaitable<std::optional<std::string>> self_target(std::string local, std::string remote,
                                                                  bool upload) const;
  // The source of a download from `offset`, with the file's whole size.
  boost::asio::awaitable<Result<std::pair<Source, uint64_t>>> reader(std::string path, uint64_t offset) const;
  // The sink of an upload at `offset`; `exclusive` (only with offset 0) refuses an existing file.
  // A new file gets `mode` less group and other write.
  boost::asio::awaitable<Result<Sink>> writer(std::string path, uint64_t offset, bool exclusive,
                                              std::optional<uint32_t> mode = std::nullopt) const;
  // The file a writer of `path` fills until it is complete.
  std::string partial_of(const std::string& path) const;
  // Who is at the other end, so that a record of a stopped transfer is continued only there.
  std::string peer() const;
  // The digest of the 64 KiB of `path` before `offset` (fewer at the start), or none when it
  // cannot be read there.
  boost::asio::awaitable<std::optional<std::string>> tail_digest(std::string path, uint64_t offset) const;
};

// Sets only the last-write time of an existing local file, on the open file.
Answer set_local_mtime(const std::string& path, uint64_t seconds);
// A local file opened without blocking and checked to be a regular file: the reader from
// `offset`, or the writer (created, exclusive, truncated or continued at `offset`).
boost::asio::awaitable<Result<Source>> open_local_source(shell::App& app, std::string path, uint64_t offset);
boost::asio::awaitable<Result<Sink>> open_local_sink(shell::App& app, std::string path, uint64_t offset,
                                                     bool exclusive, std::optional<uint32_t> mode = std::nullopt);

enum class Direction { Download, Upload };

// One file of a plan; the direction says which side is the source.
struct FileOp {
  std::optional<uint64_t> mtime;
  std::string local;
  std::string remote;
  uint64_t size = 0;
};

// What a job copies: folders first (each after the folders holding it), then the files.
struct Plan {
  std::vector<std::string> local_dirs;
  std::vector<std::string> remote_dirs;
  std::vector<FileOp> files;
  bool exclusive = false;
  // Entries the walk left out (links to folders, FIFOs, sockets, devices, ...).
  uint64_t skipped = 0;
  // A move: once every file arrived, the source goes entry by entry, each file only while it is
  // as it was copied, each folder only once empty. The source's folders, the root first, and
  // the paths of what the walk left out there.
  bool move = false;
  std::vector<std::string> source_dirs;
  // The target folder the user chose: the one folder of the target side that may be a link.
  std::string target_root;
  std::vector<std::string> source_missed;
  uint64_t total() const;
};

// Size and time of a file as last seen; a time may be unknown.
struct Stamp {
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
  bool operator==(const Stamp&) const = default;
};

struct Cursor {
  uint64_t index = 0;   // files completed
  uint64_t offset = 0;  // bytes of the file at `index` already in its target
  // The partial target as the stopped run left it, where it could be seen, and the digest of
  // its bytes before `offset`; a resumed run continues it only while it still shows both.
  std::optional<Stamp> target;
  std::string digest;
};

// Where a stopped file continues after a crash or a restart: kept in the data folder while the
// file is copied, until it completes or is cancelled.
struct ResumeRecord {
  std::string id;  // the job that wrote it
  Direction direction = Direction::Download;
  std::string peer, local, remote;
  Stamp source;
  uint64_t offset = 0;
  std::string digest;
  std::optional<Stamp> partial;
};
inline constexpr uint64_t kTailBytes = 65536;
inline constexpr auto kRecordAge = std::chrono::hours(24 * 7);
// A running file's record is written again after a second or 16 MiB, whichever comes first.
inline constexpr auto kRecordInterval = std::chrono::seconds(1);
inline constexpr uint64_t kRecordBytes = 16u << 20;
std::filesystem::path records_dir(const shell::App& app);
// The record's file name for one file of one peer.
std::string record_name(Direction d, const std::string& peer, const std::string& local, const std::string& remote);
// Blocking; none when it is missing or unreadable.
std::optional<ResumeRecord> load_record(const std::filesystem::path& dir, const std::string& name);
// Blocking; written whole or not at all, owner-only.
void store_record(const std::filesystem::path& dir, const ResumeRecord& r);
void drop_record(const std::filesystem::path& dir, const std::string& name);
// Blocking: removes the records not written for a week whose job is not in `live`, with a
// download's partial while it still holds what its record says. Answers how many went.
size_t sweep_records(const std::filesystem::path& dir, const std::vector<std::string>& live,
                     std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
// SHA-256 in hex of the bytes of a local file before `offset`, at most kTailBytes of them.
std::optional<std::string> local_tail_digest(const std::string& path, uint64_t offset);
std::string sha256_hex(std::string_view bytes);

struct SyncItem {
  std::string rel;
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
};

std::string file_label(const FileOp& op, Direction d);

boost::asio::awaitable<Result<Plan>> download_plan(Endpoint ep, std::string remote, std::string local, bool overwrite);
boost::asio::awaitable<Result<Plan>> upload_plan(Endpoint ep, std::string local, std::string remote, bool overwrite);
Result<Plan> sync_plan(const std::vector<std::string>& dirs, const std::vector<SyncItem>& files,
                       const std::string& local_root, const std::string& remote_root, Direction d);

// The counters of one run and its "transfer-progress" events, at most one per 150 ms unless forced.
struct Progress {
  shell::App* app = nullptr;
  std::string id;
  std::string current;
  std::optional<std::chrono::steady_clock::time_point> last_emit;
  uint64_t bytes = 0, total = 0, files_done = 0, files_total = 0;
  Progress(shell::App* a, std::string job_id, const Plan& plan);
  void emit(bool force, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};
inline constexpr auto kProgressInterval = std::chrono::milliseconds(150);
inline constexpr size_t kCopyBuffer = 262144;

struct Summary {
  uint64_t bytes = 0, files = 0, skipped = 0;
  // Said with the result: the source entries a move kept, a write that went to the target itself.
  std::vector<std::string> notes;
};

// The source entries of a completed move, removed where they are as copied: how many stayed
// because they changed or appeared during the move.
boost::asio::awaitable<uint64_t> remove_moved(const Endpoint& ep, const Plan& plan, Direction d);

boost::asio::awaitable<std::expected<Summary, Fail>> execute(const Endpoint& ep, const Plan& plan, Cursor& cursor,
                                                             JobCtl& ctl, Progress& progress, Direction d);

void register_commands(shell::Registrar& r);
void register_chunk_commands(shell::Registrar& r);
void register_job_commands(shell::Registrar& r);

}  // namespace transfers
