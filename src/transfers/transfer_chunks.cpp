// Uploads that the page feeds piece by piece: files it holds as browser files, which have no
// path on this computer.
#include <boost/asio/use_awaitable.hpp>

#include "base/async_lock.hpp"
#include "shell/dispatcher.hpp"
#include "shell/raw_call.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;

namespace transfers {

// Carries uploads whose bytes arrive in separate calls. begin opens an endpoint and a sink and
// stores them in a map under the caller's id, write_chunk looks the entry up and appends one
// piece, and end or abort takes the entry out again. The map has its own short lock, while the
// upload's async lock keeps pieces, the finish and the cleanup from overlapping on one sink. The
// control stored beside the upload lets abort, or a second begin with the same id, break off a
// write that is still waiting.
struct ChunkUpload {
  shell::AsyncLock mutex;
  // Emptied by end and abort under the mutex. A write that fetched the entry earlier and gets the
  // lock afterwards finds no sink and answers kClosed.
  std::optional<Sink> sink;
  std::string path;
  // Kept so that end can set the time and abort can remove the partial without opening the session
  // again.
  Endpoint endpoint;
  bool exclusive = false;
};

}  // namespace transfers

// Both parts are shared, so a write in progress keeps them alive after the map entry is erased.
struct ChunkEntry {
  std::shared_ptr<transfers::JobCtl> ctl;
  std::shared_ptr<transfers::ChunkUpload> upload;
};

namespace transfers {

namespace {

constexpr const char* kNoLongerRunning = "This upload is no longer running";
constexpr const char* kClosed = "This upload is closed";

// Returns a copy of the entry, so the map lock is released before the caller starts to wait on
// anything.
Result<ChunkEntry> chunked(TransferState& st, const std::string& id) {
  auto chunks = lock(st.chunks);
  auto it = chunks->find(id);
  if (it == chunks->end()) return std::unexpected(std::string(kNoLongerRunning));
  return *it->second;
}

struct BeginArgs {
  std::string id, session_id, remote_path;
  bool overwrite = false;
  // The position the caller hopes to continue from; begin may settle on a lower one and returns
  // it.
  uint64_t offset = 0;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &BeginArgs::id), shell::arg("sessionId", &BeginArgs::session_id),
                      shell::arg("remotePath", &BeginArgs::remote_path),
                      shell::arg("overwrite", &BeginArgs::overwrite), shell::arg("offset", &BeginArgs::offset)};
  }
};
struct EndArgs {
  std::string id;
  std::optional<uint64_t> mtime;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &EndArgs::id), shell::arg("mtime", &EndArgs::mtime)};
  }
};
struct AbortArgs {
  std::string id;
  bool remove_partial = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &AbortArgs::id), shell::arg("removePartial", &AbortArgs::remove_partial)};
  }
};

asio::awaitable<Result<uint64_t>> begin(shell::App& app, BeginArgs a) {
  auto opening = Endpoint::open(app, a.session_id);
  auto ep = co_await std::move(opening);
  if (!ep) co_return std::unexpected(ep.error());
  const std::string path = ep->resolve(a.remote_path);
  auto looking = ep->stat(path);
  auto there = co_await std::move(looking);
  if (!there) co_return std::unexpected(there.error());
  if (*there && (*there)->is_directory) co_return std::unexpected(path + " is a folder");
  // A resume passes this check even when the target exists; the exclusive flag given to the writer
  // carries the condition on.
  if (*there && !a.overwrite && a.offset == 0) co_return std::unexpected("EEXIST: " + path + " already exists");
  // A resumed upload continues its own partial.
  std::optional<remote_fs::PathInfo> partial = *there;
  // Where the partial is the target itself, the first stat has already measured it.
  if (a.offset > 0 && ep->partial_of(path) != path) {
    auto measuring = ep->stat(ep->partial_of(path));
    auto measured = co_await std::move(measuring);
    // A partial that can't be measured counts as missing, so the upload starts at 0 instead of
    // failing.
    partial = measured ? *measured : std::nullopt;
  }
  // The start lies neither past the partial's end nor past the caller's offset: for offset 5000, a
  // partial of 3000 bytes gives 3000 and one of 8000 gives 5000. OpenSSH starts at 0 each time.
  const uint64_t start = partial && !ep->is_openssh() ? std::min(partial->size, a.offset) : 0;
  // Without overwrite the target must still be missing when the partial takes its name.
  const bool exclusive = !a.overwrite;
  auto sinking = ep->writer(path, start, exclusive);
  auto sink = co_await std::move(sinking);
  if (!sink) co_return std::unexpected(sink.error());

  auto upload = std::make_shared<ChunkUpload>();
  upload->sink = std::move(*sink);
  upload->path = path;
  upload->endpoint = std::move(*ep);
  upload->exclusive = exclusive;
  auto entry = std::make_shared<ChunkEntry>(ChunkEntry{JobCtl::make(), std::move(upload)});
  // Armed before the entry enters the map, so an abort that finds it cancels a sink already tied
  // to its control.
  entry->upload->sink->arm(*entry->ctl);
  std::shared_ptr<ChunkEntry> older;
  {
    auto chunks = lock(app.state<TransferState>().chunks);
    auto& slot = (*chunks)[a.id];
    // For a new id the slot is a null pointer, so older stays null. The older entry is cancelled
    // only after this block has released the map lock.
    older = std::exchange(slot, entry);
  }
  // A write still waiting on the older upload ends with "Cancelled"; its file stays.
  if (older) older->ctl->cancel();
  co_return start;
}

asio::awaitable<Answer> append(std::shared_ptr<ChunkUpload> up, std::string bytes) {
  auto locking = up->mutex.lock();
  auto held = co_await std::move(locking);
  // Tested after the lock is held, because end or abort may have emptied the sink during the wait.
  if (!up->sink) co_return std::unexpected(std::string(kClosed));
  auto w = up->sink->get_writer();
  if (!w) co_return std::unexpected(w.error());
  if (bytes.empty()) co_return Answer{};
  auto writing = write_all(*w, std::move(bytes));
  auto wrote = co_await std::move(writing);
  if (wrote) co_return Answer{};
  // The sink stays in place after a failed write, so the caller can still abort by id and choose
  // what happens to the partial.
  auto failing = Sink::failure(*up->sink, up->path + ": " + wrote.error());
  co_return std::unexpected(co_await std::move(failing));
}

asio::awaitable<shell::CommandResult> write_chunk(shell::App& app, std::string id, std::string bytes) {
  auto entry = chunked(app.state<TransferState>(), id);
  if (!entry) co_return shell::command_error(entry.error());
  auto guarding = entry->ctl->guard(append(entry->upload, std::move(bytes)));
  auto done = co_await std::move(guarding);
  // The outer result fails when the guard was cancelled, the inner one when the append itself
  // failed.
  if (!done) co_return shell::command_error(done.error().message());
  if (!*done) co_return shell::command_error(done->error());
  co_return nullptr;
}

asio::awaitable<Answer> end(shell::App& app, EndArgs a) {
  auto& st = app.state<TransferState>();
  auto entry = chunked(st, a.id);
  if (!entry) co_return std::unexpected(entry.error());
  // Erased before waiting for the lock: later pieces no longer find the id, while one already
  // running completes before the sink is taken.
  lock(st.chunks)->erase(a.id);
  auto up = entry->upload;
  auto locking = up->mutex.lock();
  auto held = co_await std::move(locking);
  if (!up->sink) co_return std::unexpected(std::string(kClosed));
  Sink sink = std::move(*up->sink);
  // Moving from an optional leaves it engaged, so only this reset makes a waiting write see the
  // upload as closed.
  up->sink.reset();
  auto finishing = Sink::finish(std::move(sink));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return finished;
  // The OpenSSH engine sets no file times.
  if (a.mtime && !up->endpoint.is_openssh()) {
    auto setting = up->endpoint.set_mtime(up->path, *a.mtime);
    co_await std::move(setting);
  }
  co_return Answer{};
}

asio::awaitable<void> abort(shell::App& app, AbortArgs a) {
  std::shared_ptr<ChunkEntry> entry;
  {
    auto chunks = lock(app.state<TransferState>().chunks);
    if (auto it = chunks->find(a.id); it != chunks->end()) {
      entry = it->second;
      chunks->erase(it);
    }
  }
  // An unknown id, such as one already ended, is no error, so abort can be repeated.
  if (!entry) co_return;
  // Before the lock: a stalled write lets it go.
  entry->ctl->cancel();
  auto up = entry->upload;
  auto locking = up->mutex.lock();
  auto held = co_await std::move(locking);
  // Only the partial goes: the target itself is never written before the upload is complete.
  up->sink.reset();
  if (a.remove_partial) {
    const std::string partial = up->endpoint.partial_of(up->path);
    auto removing = up->endpoint.remove_file(partial);
    co_await std::move(removing);
  } else {
    // The cancelled write may have left the SFTP channel stuck, so it is probed and reset if it
    // gives no answer.
    auto recovering = up->endpoint.recover();
    co_await std::move(recovering);
  }
}

asio::awaitable<shell::CommandResult> begin_command(shell::App& app, BeginArgs a) {
  auto beginning = begin(app, std::move(a));
  auto started = co_await std::move(beginning);
  if (!started) co_return shell::command_error(started.error());
  co_return nlohmann::json(*started);
}
asio::awaitable<shell::CommandResult> end_command(shell::App& app, EndArgs a) {
  auto ending = end(app, std::move(a));
  auto ended = co_await std::move(ending);
  if (!ended) co_return shell::command_error(ended.error());
  co_return nullptr;
}
asio::awaitable<shell::CommandResult> abort_command(shell::App& app, AbortArgs a) {
  auto aborting = abort(app, std::move(a));
  co_await std::move(aborting);
  co_return nullptr;
}

}  // namespace

void register_chunk_commands(shell::Registrar& r) {
  // The command coroutines take their arguments by value, so they own them across suspensions
  // instead of relying on the handler's reference.
  r.async<BeginArgs>("transfer_chunk_begin", [](shell::CommandCall& c, BeginArgs& a) { return begin_command(c.app, a); });
  r.add(shell::raw_command("transfer_chunk_write", shell::kTransferIdHeader,
                           [](shell::CommandCall& c, shell::RawInput& in) {
                             return write_chunk(c.app, in.id, std::move(in.bytes));
                           }));
  r.async<EndArgs>("transfer_chunk_end", [](shell::CommandCall& c, EndArgs& a) { return end_command(c.app, a); });
  r.async<AbortArgs>("transfer_chunk_abort", [](shell::CommandCall& c, AbortArgs& a) { return abort_command(c.app, a); });
}

}  // namespace transfers
