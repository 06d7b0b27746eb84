// Transfer jobs: a plan carried out file by file with progress events, and the commands that
// start uploads, downloads and folder-sync copies, keeping where a stopped job can continue.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "base/local_path.hpp"
#include "shell/dispatcher.hpp"
#include "sshclient/session.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct ResumePoint {
  std::shared_ptr<const transfers::Plan> plan;
  transfers::Cursor cursor;
};

namespace shell {
template <>
struct ArgType<transfers::Direction> {
  static std::expected<transfers::Direction, std::string> read(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(mismatch(v, "a string"));
    const auto s = v.get<std::string>();
    if (s == "upload") return transfers::Direction::Upload;
    if (s == "download") return transfers::Direction::Download;
    return std::unexpected("unknown variant `" + s + "`, expected `upload` or `download`");
  }
};
template <>
struct ArgType<std::vector<transfers::SyncItem>> {
  static std::expected<std::vector<transfers::SyncItem>, std::string> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(mismatch(v, "a sequence"));
    std::vector<transfers::SyncItem> out;
    for (const auto& e : v) {
      auto o = record(e, "SyncItem");
      if (!o) return std::unexpected(o.error());
      auto rel = required_field<std::string>(**o, "rel");
      if (!rel) return std::unexpected(rel.error());
      auto size = required_field<uint64_t>(**o, "size");
      if (!size) return std::unexpected(size.error());
      auto mtime = optional_field<uint64_t>(**o, "mtime");
      if (!mtime) return std::unexpected(mtime.error());
      out.push_back({std::move(*rel), *size, *mtime});
    }
    return out;
  }
};
}  // namespace shell

namespace transfers {

std::string file_label(const FileOp& op, Direction d) {
  if (d == Direction::Download) {
    const auto slash = op.remote.rfind('/');
    return slash == std::string::npos ? op.remote : op.remote.substr(slash + 1);
  }
  return text::lossy_utf8(std::filesystem::path(op.local).filename().string());
}

Progress::Progress(shell::App* a, std::string job_id, const Plan& plan)
    : app(a), id(std::move(job_id)), total(plan.total()), files_total(plan.files.size()) {}

void Progress::emit(bool force, Clock::time_point now) {
  if (!force && last_emit && now - *last_emit < kProgressInterval) return;
  last_emit = now;
  if (!app) return;
  nlohmann::ordered_json e;
  e["id"] = id;
  e["bytes"] = bytes;
  e["total"] = total;
  e["filesDone"] = files_done;
  e["filesTotal"] = files_total;
  e["current"] = current;
  app->emit_ordered("transfer-progress", e);
}

namespace {

using Step = std::expected<void, Fail>;

std::optional<Stamp> local_stamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Stamp s{static_cast<uint64_t>(st.st_size), std::nullopt};
  if (st.st_mtime >= 0) s.mtime = static_cast<uint64_t>(st.st_mtime);
  return s;
}

// Times are compared only where both sides know one.
bool same(const Stamp& now, const Stamp& then) {
  return now.size == then.size && (!now.mtime || !then.mtime || *now.mtime == *then.mtime);
}

// One file being copied: where its bytes go, what the counters say, and whether this run has
// opened its target for writing (only then may a cancel remove it).
struct FileRun {
  const Endpoint& ep;
  const FileOp& op;
  Cursor& cursor;
  JobCtl& ctl;
  Progress& progress;
  bool touched = false;
  std::vector<std::string>& notes;
  // The partial this run filled, which a cancel removes; the target itself is never removed.
  std::string partial;
  Direction d = Direction::Download;
  // The writer of the partial, which may know how much of it the target has confirmed.
  std::shared_ptr<ByteWriter> writer{};
  // The job's id and the file's record in the data folder; no name for a file that always
  // starts again.
  std::string job{};
  std::string record{};
  Clock::time_point recorded{};
  uint64_t recorded_at = 0;
};

// The bytes of the partial that are known to be there.
uint64_t known_offset(const FileRun& f) {
  auto acked = f.writer ? f.writer->acknowledged() : std::nullopt;
  return acked ? std::min(f.cursor.offset, *acked) : f.cursor.offset;
}

// The local file whose bytes before an offset are the partial's: the partial itself for a
// download, the source for an upload.
std::string digest_side(const FileRun& f) {
  return f.d == Direction::Download ? local_partial(f.op.local) : f.op.local;
}

// Writes the file's record: where the partial is known whole and the digest of its bytes there.
asio::awaitable<void> save_record(FileRun& f, std::optional<Stamp> partial) {
  if (f.record.empty()) co_return;
  ResumeRecord r{f.job, f.d, f.ep.peer(), f.op.local, f.op.remote, Stamp{f.op.size, f.op.mtime}, known_offset(f), {}, partial};
  auto job = shell::run_blocking(f.ep.app->runtime().blocking(), [dir = records_dir(*f.ep.app), r, from = digest_side(f)]() mutable {
    auto digest = local_tail_digest(from, r.offset);
    if (!digest || r.offset == 0) return drop_record(dir, record_name(r.direction, r.peer, r.local, r.remote));
    r.digest = *digest;
    store_record(dir, r);
  });
  co_await std::move(job);
}

asio::awaitable<void> forget_record(const FileRun& f) {
  if (f.record.empty()) co_return;
  auto job = shell::run_blocking(f.ep.app->runtime().blocking(),
                                 [dir = records_dir(*f.ep.app), name = f.record] { drop_record(dir, name); });
  co_await std::move(job);
}

// Reads and complete writes, one buffer at a time, counted after each write.
asio::awaitable<Step> copy_loop(FileRun& f, std::shared_ptr<ByteReader> reader, std::shared_ptr<ByteWriter> writer) {
  for (;;) {
    auto pausing = f.ctl.checkpoint();
    if (auto ok = co_await std::move(pausing); !ok) co_return ok;
    auto reading = f.ctl.guard(read_some(reader, kCopyBuffer));
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected(got.error());
    if (!*got) co_return std::unexpected(Fail::error("Read failed: " + got->error()));
    if ((*got)->empty()) co_return Step{};
    const uint64_t n = (*got)->size();
    auto writing = f.ctl.guard(write_all(writer, std::move(**got)));
    auto wrote = co_await std::move(writing);
    if (!wrote) co_return std::unexpected(wrote.error());
    if (!*wrote) co_return std::unexpected(Fail::error("Write failed: " + wrote->error()));
    f.cursor.offset += n;
    f.progress.bytes += n;
    f.progress.emit(false);
    // A crash or a kill leaves the record of where the partial is known whole.
    if (!f.record.empty() && (Clock::now() - f.recorded >= kRecordInterval || f.cursor.offset >= f.recorded_at + kRecordBytes)) {
      f.recorded = Clock::now();
      f.recorded_at = f.cursor.offset;
      auto saving = save_record(f, std::nullopt);
      co_await std::move(saving);
    }
  }
}

asio::awaitable<Step> download_one(FileRun& f, uint64_t start, bool exclusive) {
  auto opening = f.ctl.guard(f.ep.reader(f.op.remote, start));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  if (!*opened) co_return std::unexpected(Fail::error(opened->error()));
  Source source = std::move((*opened)->first);
  if (source.child) source.child->arm(f.ctl);
  auto sinking = open_local_sink(*f.ep.app, f.op.local, start, exclusive, source.mode);
  auto sink = co_await std::move(sinking);
  if (!sink) co_return std::unexpected(Fail::error(sink.error()));
  sink->arm(f.ctl);
  f.touched = true;
  f.partial = sink->partial;
  f.writer = sink->writer;
  auto looping = copy_loop(f, source.reader, sink->writer);
  auto looped = co_await std::move(looping);
  source.reader.reset();
  if (!looped && (looped.error().is_cancelled() || f.ctl.cancelled())) co_return std::unexpected(Fail::cancelled());
  if (source.child) {
    if (looped) {
      auto ending = f.ctl.guard(child_result(std::move(source.child)));
      auto ended = co_await std::move(ending);
      if (!ended) co_return std::unexpected(ended.error());
      if (!*ended) co_return std::unexpected(Fail::error(ended->error()));
    } else {
      auto ending = child_result(std::move(source.child));
      if (auto ended = co_await std::move(ending); !ended) co_return std::unexpected(Fail::error(ended.error()));
    }
  }
  if (!looped) co_return looped;
  // Closing syncs the data to the disk first.
  auto finishing = Sink::finish(std::move(*sink));
  if (auto done = co_await std::move(finishing); !done) co_return std::unexpected(Fail::error(done.error()));
  if (f.op.mtime) {
    auto job = shell::run_blocking(f.ep.app->runtime().blocking(),
                                   [path = f.op.local, t = *f.op.mtime] { (void)set_local_mtime(path, t); });
    co_await std::move(job);
  }
  co_return Step{};
}

asio::awaitable<Step> upload_one(FileRun& f, uint64_t start, bool exclusive) {
  auto reading = open_local_source(*f.ep.app, f.op.local, start);
  auto source = co_await std::move(reading);
  if (!source) co_return std::unexpected(Fail::error(source.error()));
  auto opening = f.ctl.guard(f.ep.writer(f.op.remote, start, exclusive, source->mode));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  if (!*opened) co_return std::unexpected(Fail::error(opened->error()));
  Sink sink = std::move(**opened);
  sink.arm(f.ctl);
  // The OpenSSH script may still refuse an existing target for an exclusive upload; otherwise
  // the target is this run's once its writer is open.
  f.touched = !(sink.child && exclusive);
  f.partial = sink.partial;
  f.writer = sink.writer;
  if (sink.direct) f.notes.push_back(f.op.remote + ": the server took no temporary file beside it, so it was written in place");
  auto w = sink.get_writer();
  if (!w) co_return std::unexpected(Fail::error(w.error()));
  auto looping = copy_loop(f, source->reader, *w);
  auto looped = co_await std::move(looping);
  // A cancel kills the `ssh` child, so what fails after it is the cancel's doing.
  if (!looped && f.ctl.cancelled()) co_return std::unexpected(Fail::cancelled());
  if (!looped) {
    if (looped.error().is_cancelled()) co_return looped;
    auto failing = Sink::failure(sink, f.op.remote + ": " + looped.error().text);
    co_return std::unexpected(Fail::error(co_await std::move(failing)));
  }
  auto finishing = f.ctl.guard(Sink::finish(std::move(sink)));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(finished.error());
  if (!*finished && f.ctl.cancelled()) co_return std::unexpected(Fail::cancelled());
  if (!*finished) co_return std::unexpected(Fail::error(finished->error()));
  if (f.op.mtime) {
    auto setting = f.ep.set_mtime(f.op.remote, *f.op.mtime);
    co_await std::move(setting);
  }
  co_return Step{};
}

// What the target of a partial file holds now, or none when it can't be read.
asio::awaitable<std::expected<std::optional<Stamp>, Fail>> target_now(FileRun& f, Direction d) {
  if (d == Direction::Download) co_return local_stamp(local_partial(f.op.local));
  auto looking = f.ctl.guard(f.ep.stat(f.ep.partial_of(f.op.remote)));
  auto there = co_await std::move(looking);
  if (!there) co_return std::unexpected(there.error());
  if (!*there || !**there || (**there)->is_directory) co_return std::nullopt;
  co_return Stamp{(**there)->size, (**there)->mtime};
}

// The source still as planned.
asio::awaitable<std::expected<bool, Fail>> source_unchanged(FileRun& f, Direction d) {
  const Stamp planned{f.op.size, f.op.mtime};
  if (d == Direction::Upload) {
    auto now = local_stamp(f.op.local);
    co_return now && now->size == planned.size && now->mtime == planned.mtime;
  }
  auto looking = f.ctl.guard(f.ep.stat(f.op.remote));
  auto there = co_await std::move(looking);
  if (!there) co_return std::unexpected(there.error());
  if (!*there || !**there || (**there)->is_directory) co_return false;
  co_return same(Stamp{(**there)->size, (**there)->mtime}, planned);
}

asio::awaitable<std::optional<std::string>> local_digest(shell::App& app, std::string path, uint64_t offset) {
  auto job = shell::run_blocking(app.runtime().blocking(), [path, offset] { return local_tail_digest(path, offset); });
  co_return co_await std::move(job);
}

// Where a stopped run left a file's partial: its offset, how the partial looked, if it could be
// seen, and the digest of its bytes before the offset.
struct Mark {
  uint64_t offset = 0;
  std::optional<Stamp> target;
  std::string digest;
};

// The mark of this file: the stopped run's own, else the record a crashed or earlier run left
// for the same source, peer and target.
asio::awaitable<std::optional<Mark>> mark_of(FileRun& f, bool same_file) {
  if (same_file && f.cursor.offset > 0 && !f.cursor.digest.empty())
    co_return Mark{f.cursor.offset, f.cursor.target, f.cursor.digest};
  if (f.record.empty()) co_return std::nullopt;
  auto job = shell::run_blocking(f.ep.app->runtime().blocking(),
                                 [dir = records_dir(*f.ep.app), name = f.record] { return load_record(dir, name); });
  auto r = co_await std::move(job);
  if (!r || r->offset == 0 || r->digest.empty() || !same(r->source, Stamp{f.op.size, f.op.mtime}) ||
      (r->source.mtime.has_value() != f.op.mtime.has_value()))
    co_return std::nullopt;
  co_return Mark{r->offset, r->partial, r->digest};
}

// Where the file continues: the mark's offset only while the source is as planned and the
// partial holds at least that much, still looks as it was left and ends its bytes there as they
// were; never past the planned size.
asio::awaitable<std::expected<uint64_t, Fail>> start_offset(FileRun& f, Direction d, const Mark& m) {
  if (m.offset == 0 || m.digest.empty()) co_return 0;
  if (d == Direction::Upload && f.ep.is_openssh()) co_return 0;
  auto checking = source_unchanged(f, d);
  auto unchanged = co_await std::move(checking);
  if (!unchanged) co_return std::unexpected(unchanged.error());
  if (!*unchanged) co_return 0;
  auto measuring = target_now(f, d);
  auto now = co_await std::move(measuring);
  if (!now) co_return std::unexpected(now.error());
  if (!*now || (**now).size < m.offset || (m.target && !same(**now, *m.target))) co_return 0;
  if (m.offset > f.op.size) co_return 0;
  // A download's partial is on this computer whatever the session's side is.
  auto digesting = f.ctl.guard(d == Direction::Download ? local_digest(*f.ep.app, local_partial(f.op.local), m.offset)
                                                        : f.ep.tail_digest(f.ep.partial_of(f.op.remote), m.offset));
  auto digest = co_await std::move(digesting);
  if (!digest) co_return std::unexpected(digest.error());
  if (*digest != m.digest) co_return 0;
  co_return m.offset;
}

// A folder of the target side that is a link is never written through, unless it is the
// folder the user chose.
std::optional<std::string> local_link_refusal(const std::string& dir, const Plan& plan) {
  if (dir == plan.target_root) return std::nullopt;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return dir + " is a link to a folder, so nothing is written through it";
  return std::nullopt;
}

using HeldRemoval = std::shared_ptr<std::pair<Endpoint, std::string>>;

asio::awaitable<void> remove_held(HeldRemoval held) {
  const std::string target = held->second;
  auto removing = held->first.remove_file(target);
  co_await std::move(removing);
}

// Removes a partial without making the cancel wait for a slow or frozen link.
void remove_partial_later(const asio::any_io_executor& ex, const Endpoint& ep, const std::string& path) {
  auto held = std::make_shared<std::pair<Endpoint, std::string>>(ep, path);
  asio::co_spawn(ex, remove_held(std::move(held)), asio::detached);
}

asio::awaitable<Answer> remove_entry_held(HeldRemoval held) {
  const std::string target = held->second;
  // The channel the copy used may have failed while the server still answers on a new one.
  if (auto* s = std::get_if<Endpoint::Sftp>(&held->first.side); s && s->session && s->sftp && s->sftp->broken()) {
    auto session = s->session;
    auto opening = session->sftp();
    auto handle = co_await std::move(opening);
    if (!handle) co_return std::unexpected(handle.error());
    s->sftp = handle->client;
  }
  auto removing = held->first.remove_entry(target, false);
  co_return co_await std::move(removing);
}

// Removes a partial where the server still answers, waiting no longer than a link that broke
// lets it: true once it is gone.
asio::awaitable<bool> remove_partial_now(const Endpoint& ep, const std::string& path) {
  auto ex = co_await asio::this_coro::executor;
  auto limit_ctl = JobCtl::make();
  asio::steady_timer limit(ex, kRecoverLimit);
  limit.async_wait([limit_ctl](boost::system::error_code ec) {
    if (!ec) limit_ctl->cancel();
  });
  auto removing = limit_ctl->guard(remove_entry_held(std::make_shared<std::pair<Endpoint, std::string>>(ep, path)));
  auto removed = co_await std::move(removing);
  limit.cancel();
  co_return removed && *removed;
}

}  // namespace

asio::awaitable<std::expected<Summary, Fail>> execute(const Endpoint& ep, const Plan& plan, Cursor& cursor,
                                                      JobCtl& ctl, Progress& progress, Direction d) {
  const auto& dirs = d == Direction::Download ? plan.local_dirs : plan.remote_dirs;
  for (const auto& dir : dirs) {
    auto pausing = ctl.checkpoint();
    if (auto ok = co_await std::move(pausing); !ok) co_return std::unexpected(ok.error());
    if (d == Direction::Download) {
      if (auto refused = local_link_refusal(dir, plan)) co_return std::unexpected(Fail::error(*refused));
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec && !std::filesystem::is_directory(dir))
        co_return std::unexpected(Fail::error("Cannot create " + dir + ": " + ec.message()));
      if (auto refused = local_link_refusal(dir, plan)) co_return std::unexpected(Fail::error(*refused));
    } else {
      auto making = ctl.guard(ep.mkdir(dir));
      auto made = co_await std::move(making);
      if (!made) co_return std::unexpected(made.error());
      if (!*made) co_return std::unexpected(Fail::error(made->error()));
    }
  }
  std::vector<std::string> notes;
  progress.files_done = cursor.index;
  progress.bytes = 0;
  for (uint64_t i = 0; i < std::min<uint64_t>(cursor.index, plan.files.size()); ++i) progress.bytes += plan.files[i].size;

  for (uint64_t i = cursor.index; i < plan.files.size(); ++i) {
    const FileOp& op = plan.files[i];
    auto pausing = ctl.checkpoint();
    if (auto ok = co_await std::move(pausing); !ok) co_return std::unexpected(ok.error());
    progress.current = file_label(op, d);
    FileRun f{ep, op, cursor, ctl, progress, false, notes, {}, d};
    f.job = progress.id;
    // The OpenSSH engine starts an upload's file again every time, so it keeps no record.
    if (ep.app && !(d == Direction::Upload && ep.is_openssh())) f.record = record_name(d, ep.peer(), op.local, op.remote);
    auto marking = mark_of(f, i == cursor.index);
    auto mark = co_await std::move(marking);
    std::expected<uint64_t, Fail> start = 0;
    if (mark) {
      auto placing = start_offset(f, d, *mark);
      start = co_await std::move(placing);
    }
    if (!start) co_return std::unexpected(start.error());
    cursor.offset = *start;
    cursor.target.reset();
    cursor.digest.clear();
    if (*start == 0) {
      auto forgetting = forget_record(f);
      co_await std::move(forgetting);
    }
    f.recorded = Clock::now();
    f.recorded_at = *start;
    progress.bytes += *start;
    progress.emit(true);
    // A run only ever fills its partial, so without overwrite the target must still be missing
    // when the partial takes its name, in a resumed run too.
    const bool exclusive = plan.exclusive;
    auto copying = d == Direction::Download ? download_one(f, *start, exclusive) : upload_one(f, *start, exclusive);
    auto copied = co_await std::move(copying);
    if (copied) {
      auto forgetting = forget_record(f);
      co_await std::move(forgetting);
      progress.bytes = (progress.bytes > cursor.offset ? progress.bytes - cursor.offset : 0) + op.size;
      cursor.index = i + 1;
      cursor.offset = 0;
      progress.files_done = cursor.index;
      progress.emit(false);
      continue;
    }
    if (copied.error().is_cancelled()) {
      // Only a target this run opened: one that was there before and never reached stays.
      if (!f.partial.empty()) {
        if (d == Direction::Download || std::holds_alternative<Endpoint::Local>(ep.side)) {
          std::error_code ec;
          std::filesystem::remove(f.partial, ec);
        } else {
          auto ex = co_await asio::this_coro::executor;
          remove_partial_later(ex, ep, f.partial);
        }
      }
      cursor.offset = 0;
      auto forgetting = forget_record(f);
      co_await std::move(forgetting);
      co_return std::unexpected(copied.error());
    }
    // A partial on the server goes where the server still answers (the OpenSSH engine always
    // starts a file again); one that a broken link keeps stays for the resume.
    if (d == Direction::Upload && !std::holds_alternative<Endpoint::Local>(ep.side) && !f.partial.empty()) {
      auto removing = remove_partial_now(ep, f.partial);
      if (co_await std::move(removing)) {
        cursor.offset = 0;
        auto forgetting = forget_record(f);
        co_await std::move(forgetting);
        co_return std::unexpected(copied.error());
      }
    }
    // Kept so that a resumed run, or one after a restart, can tell the partial file is still
    // the one this run left, and continues only after the bytes the target confirmed.
    cursor.offset = f.touched ? known_offset(f) : 0;
    if (f.touched && cursor.offset > 0 && !f.record.empty()) {
      if (d == Direction::Download) cursor.target = local_stamp(local_partial(op.local));
      auto digesting = shell::run_blocking(ep.app->runtime().blocking(),
                                           [from = digest_side(f), at = cursor.offset] { return local_tail_digest(from, at); });
      cursor.digest = (co_await std::move(digesting)).value_or("");
      auto saving = save_record(f, cursor.target);
      co_await std::move(saving);
    }
    co_return std::unexpected(copied.error());
  }
  progress.emit(true);
  co_return Summary{plan.total(), plan.files.size(), plan.skipped, std::move(notes)};
}

asio::awaitable<uint64_t> remove_moved(const Endpoint& ep, const Plan& plan, Direction d) {
  // The source side: this computer for an upload, the session's side for a download.
  const Endpoint here{Endpoint::Local{}, ep.app};
  const Endpoint& source = d == Direction::Upload ? here : ep;
  std::set<std::string> planned(plan.source_dirs.begin(), plan.source_dirs.end());
  const std::set<std::string> missed(plan.source_missed.begin(), plan.source_missed.end());
  uint64_t kept = 0;
  for (const auto& op : plan.files) {
    const std::string path = d == Direction::Upload ? op.local : op.remote;
    planned.insert(path);
    bool unchanged = false;
    if (d == Direction::Upload) {
      auto now = local_stamp(op.local);
      unchanged = now && now->size == op.size && now->mtime == op.mtime;
    } else {
      auto looking = ep.stat(path);
      auto there = co_await std::move(looking);
      unchanged = there && *there && !(*there)->is_directory && same(Stamp{(*there)->size, (*there)->mtime}, Stamp{op.size, op.mtime});
    }
    if (!unchanged) {
      ++kept;
      continue;
    }
    auto removing = source.remove_entry(path, false);
    (void)co_await std::move(removing);
  }
  for (auto it = plan.source_dirs.rbegin(); it != plan.source_dirs.rend(); ++it) {
    const std::string dir = *it;
    auto removing_dir = source.remove_entry(dir, true);
    auto removed = co_await std::move(removing_dir);
    if (removed) continue;
    // What is still there and was neither copied nor left out by the walk appeared meanwhile.
    auto listing = source.names(dir);
    auto listed = co_await std::move(listing);
    if (!listed) continue;
    for (const auto& name : *listed) {
      const std::string full = d == Direction::Upload ? dir + "/" + name : remote_fs::join_remote(dir, name);
      if (!planned.contains(full) && !missed.contains(full)) ++kept;
    }
  }
  co_return kept;
}

namespace {

using PlanStep = std::function<asio::awaitable<Result<Plan>>()>;

nlohmann::json summary_json(const Summary& s) {
  nlohmann::json j{{"bytes", s.bytes}, {"files", s.files}, {"skipped", s.skipped}};
  if (!s.notes.empty()) j["notes"] = s.notes;
  return j;
}

asio::awaitable<shell::CommandResult> run_job(shell::App& app, std::string id, Endpoint ep, Direction d,
                                              PlanStep make_plan, bool resume, bool move) {
  auto& st = app.state<TransferState>();
  auto registered = st.register_job(id);
  if (!registered) co_return shell::command_error(registered.error());
  // Declared first, so the id leaves the running jobs last.
  JobGuard guard = std::move(registered->second);
  auto ctl = std::move(registered->first);
  {
    // Records of jobs nobody runs or can resume any more go after a week.
    std::vector<std::string> live;
    {
      auto jobs = lock(st.jobs);
      for (const auto& [key, job] : *jobs) live.push_back(key);
    }
    {
      auto points = lock(st.resume_points);
      for (const auto& [key, point] : *points) live.push_back(key);
    }
    auto sweeping = shell::run_blocking(app.runtime().blocking(),
                                        [dir = records_dir(app), live] { (void)sweep_records(dir, live); });
    co_await std::move(sweeping);
  }

  std::shared_ptr<ResumePoint> kept;
  {
    auto points = lock(st.resume_points);
    if (auto it = points->find(id); it != points->end()) {
      if (resume) kept = it->second;
      points->erase(it);
    }
  }
  std::shared_ptr<const Plan> plan;
  Cursor cursor;
  if (kept) {
    plan = kept->plan;
    cursor = kept->cursor;
  } else {
    auto planning = ctl->guard(make_plan());
    auto planned = co_await std::move(planning);
    if (!planned) co_return shell::command_error(kCancelled);
    if (!*planned) co_return shell::command_error(planned->error());
    (**planned).move = move;
    plan = std::make_shared<const Plan>(std::move(**planned));
  }
  Progress progress(&app, id, *plan);
  auto running = execute(ep, *plan, cursor, *ctl, progress, d);
  auto ran = co_await std::move(running);
  // Once every file arrived, a cancel no longer stops the move's deletions half-way.
  if (ran && plan->move) {
    auto removing = remove_moved(ep, *plan, d);
    const uint64_t kept = co_await std::move(removing);
    ran->skipped += kept;
    if (kept)
      ran->notes.push_back("Kept " + std::to_string(kept) + (kept == 1 ? " item" : " items") +
                           " that changed during the move");
  }
  if (ran) co_return summary_json(*ran);
  if (!ran.error().is_cancelled()) {
    auto recovering = ep.recover();
    co_await std::move(recovering);
  }
  (*lock(st.resume_points))[id] = std::make_shared<ResumePoint>(ResumePoint{plan, cursor});
  co_return shell::command_error(ran.error().message());
}

struct CopyArgs {
  std::string id, session_id, local_path, remote_path;
  bool overwrite = false, resume = false;
  std::optional<bool> move;
};
// The two commands read the same fields in their own order.
template <class S, class M>
constexpr auto copy_arg(std::string_view key, M CopyArgs::*member) {
  return shell::arg<S, M>(key, member);
}
struct UploadArgs : CopyArgs {
  static constexpr auto fields() {
    using S = UploadArgs;
    return std::tuple{copy_arg<S>("id", &S::id),
                      copy_arg<S>("sessionId", &S::session_id),
                      copy_arg<S>("localPath", &S::local_path),
                      copy_arg<S>("remotePath", &S::remote_path),
                      copy_arg<S>("overwrite", &S::overwrite),
                      copy_arg<S>("resume", &S::resume),
                      copy_arg<S>("move", &S::move)};
  }
};
struct DownloadArgs : CopyArgs {
  static constexpr auto fields() {
    using S = DownloadArgs;
    return std::tuple{copy_arg<S>("id", &S::id),
                      copy_arg<S>("sessionId", &S::session_id),
                      copy_arg<S>("remotePath", &S::remote_path),
                      copy_arg<S>("localPath", &S::local_path),
                      copy_arg<S>("overwrite", &S::overwrite),
                      copy_arg<S>("resume", &S::resume),
                      copy_arg<S>("move", &S::move)};
  }
};
struct SyncArgs {
  std::string id, session_id;
  Direction direction = Direction::Upload;
  std::string local_root, remote_root;
  std::vector<std::string> dirs;
  std::vector<SyncItem> files;
  bool resume = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &SyncArgs::id),          shell::arg("sessionId", &SyncArgs::session_id),
                      shell::arg("direction", &SyncArgs::direction), shell::arg("localRoot", &SyncArgs::local_root),
                      shell::arg("remoteRoot", &SyncArgs::remote_root), shell::arg("dirs", &SyncArgs::dirs),
                      shell::arg("files", &SyncArgs::files),     shell::arg("resume", &SyncArgs::resume)};
  }
};

asio::awaitable<shell::CommandResult> copy_command(shell::App& app, CopyArgs a, Direction d) {
  if (auto ok = local_path::ensure_local("local path", a.local_path); !ok) co_return shell::command_error(ok.error());
  auto opening = Endpoint::open(app, a.session_id);
  auto ep = co_await std::move(opening);
  if (!ep) co_return shell::command_error(ep.error());
  const std::string remote = ep->resolve(a.remote_path);
  const std::string local(text::trim(a.local_path));
  PlanStep plan = [e = *ep, remote, local, overwrite = a.overwrite, d] {
    return d == Direction::Upload ? upload_plan(e, local, remote, overwrite) : download_plan(e, remote, local, overwrite);
  };
  auto running = run_job(app, a.id, std::move(*ep), d, std::move(plan), a.resume, a.move.value_or(false));
  co_return co_await std::move(running);
}

asio::awaitable<Result<Plan>> ready(Result<Plan> plan) { co_return plan; }

asio::awaitable<shell::CommandResult> sync_command(shell::App& app, SyncArgs a) {
  if (auto ok = local_path::ensure_local("local folder", a.local_root); !ok) co_return shell::command_error(ok.error());
  auto opening = Endpoint::open(app, a.session_id);
  auto ep = co_await std::move(opening);
  if (!ep) co_return shell::command_error(ep.error());
  if (ep->is_openssh()) co_return shell::command_error(kFolderRefusal);
  const std::string remote = ep->resolve(a.remote_root);
  const std::string local = remote_fs::resolve_local(a.local_root);
  PlanStep plan = [a, remote, local] { return ready(sync_plan(a.dirs, a.files, local, remote, a.direction)); };
  auto running = run_job(app, a.id, std::move(*ep), a.direction, std::move(plan), a.resume, false);
  co_return co_await std::move(running);
}

}  // namespace

void register_job_commands(shell::Registrar& r) {
  r.async<UploadArgs>("transfer_upload",
                      [](shell::CommandCall& c, UploadArgs& a) { return copy_command(c.app, a, Direction::Upload); });
  r.async<DownloadArgs>("transfer_download",
                        [](shell::CommandCall& c, DownloadArgs& a) { return copy_command(c.app, a, Direction::Download); });
  r.async<SyncArgs>("transfer_sync", [](shell::CommandCall& c, SyncArgs& a) { return sync_command(c.app, a); });
}

}  // namespace transfers
