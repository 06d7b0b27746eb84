/*
 * Registers the dictation commands and carries a recording from the microphone to an engine's
 * transcript. The state they share is DictationState: a slot for the current recording, a
 * generation counter and a map of cancel flags for running downloads. A start puts the recording
 * into the slot and gives it a level thread; a transcription takes it out, finishes and checks it,
 * then passes the samples to the local or the cloud engine. Opening the device, transcribing and
 * downloading run on the blocking pool while their command is suspended. Raising the generation or
 * emptying the slot tells a level thread to end, and shutdown waits for those threads because they
 * hold a plain pointer to the application.
 */
#include "dictation/commands.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "dictation/capture.hpp"
#include "dictation/local.hpp"
#include "dictation/models.hpp"
#include "dictation/state.hpp"
#include "dictation/wav.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace dictation {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::uint32_t start_limit(std::optional<std::uint32_t> max_seconds) {
  if (!max_seconds) return kMaxSeconds;
  return std::max<std::uint32_t>(1, std::min(*max_seconds, kMaxSeconds));
}

std::optional<DictationError> check_recording(std::size_t samples, const std::optional<std::string>& stream_error, float peak) {
  // A stream error counts here only when no samples came. A stream that broke off after delivering
  // some is judged by the two checks below like any other recording.
  if (samples == 0 && stream_error) return error("microphone", *stream_error);
  if (samples < kMinSamples) return error("too_short", "Nothing was recorded. Hold the key a little longer");
  // The limit itself still counts as silence. One step of a 16-bit sample, 1/32768, is 256 times
  // larger and passes, so quiet speech isn't taken for a muted microphone.
  if (peak <= kSilencePeak)
    return error("silent", "The microphone only recorded silence. Check the input in Settings > Voice dictation. " +
                               std::string(kPrivacyHint));
  return std::nullopt;
}

std::optional<std::string> request_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  // " de " gives "de". The comparison is exact, so "AUTO" stays and goes to the engine as a
  // language.
  const std::string_view t = text::trim(*language);
  if (t.empty() || t == "auto") return std::nullopt;
  return std::string(t);
}

// Engine and key are checked before the samples are encoded, so a request that can't be sent costs
// neither the WAV file nor a connection.
std::expected<std::string, DictationError> transcribe_cloud(const TranscribeRequest& request,
                                                            const std::vector<float>& samples,
                                                            http_client::Limits limits) {
  const auto provider = cloud::parse_provider(request.engine);
  if (!provider) return std::unexpected(error("engine", "Unknown speech engine " + request.engine));
  // A key of nothing but white space counts as missing, and space around a pasted key doesn't
  // reach the request header.
  const std::string key = request.api_key ? std::string(text::trim(*request.api_key)) : std::string();
  if (key.empty())
    return std::unexpected(error("missing_key", "Add your " + cloud::display_name(*provider) +
                                                    " API key in Viruz settings to use this engine"));
  const std::string wav = encode_wav_mono_16(samples, kSpeechRate);
  // A blank model means the same as none: the provider's default.
  std::string model = request.model ? std::string(text::trim(*request.model)) : std::string();
  if (model.empty()) model = cloud::default_model(*provider);
  cloud::Options o;
  o.prompt = request.prompt.value_or("");
  o.terms = request.terms.value_or(std::vector<std::string>{});
  o.language = request_language(request.language);
  return cloud::transcribe(*provider, wav, model, key, o, limits);
}

// Looks the id up in the model table before building a path from it, and writes *file only on
// success, so callers must check the result before they use the path.
std::expected<const models::ModelInfo*, DictationError> local_model(const TranscribeRequest& request,
                                                                   const std::filesystem::path& data_dir,
                                                                   std::filesystem::path* file) {
  // Only an absent model becomes "base.en". An empty string is looked up as it stands, unlike in
  // transcribe_cloud.
  const std::string id = request.model.value_or("base.en");
  const models::ModelInfo* m = models::find(id);
  if (!m) return std::unexpected(error("no_model", "Unknown speech model " + id));
  auto folder = models::models_dir(data_dir);
  if (!folder) return std::unexpected(folder.error());
  if (!models::is_installed(*folder, *m))
    return std::unexpected(error("no_model", "The " + id + " speech model isn't downloaded yet. Download it in Settings > Voice dictation"));
  *file = models::model_path(*folder, *m);
  return m;
}

// The samples come by value and are moved on, because the local engine may lengthen its copy with
// silence.
std::expected<std::string, DictationError> transcribe_local(const TranscribeRequest& request,
                                                            std::vector<float> samples,
                                                            const std::filesystem::path& data_dir) {
  std::filesystem::path file;
  auto m = local_model(request, data_dir, &file);
  if (!m) return std::unexpected(m.error());
  return local::transcribe(file, std::move(samples), (*m)->english_only, request_language(request.language),
                           request.prompt.value_or(""));
}

namespace {

shell::CommandResult failed(const DictationError& e) {
  return std::unexpected(nlohmann::json{{"code", e.code}, {"message", e.message}});
}

// Records whose key order is part of their form go out as written.
shell::CommandResult answer(shell::CommandCall& c, const ojson& j) {
  // Without the replace handler, dump throws on text that isn't valid UTF-8; with it, the bad
  // bytes become U+FFFD.
  c.responder->answer_json_text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The text has gone out through the responder, so the result itself carries nothing.
  return nullptr;
}

// Taking and emptying are one step under the lock: of two commands that want the same recording,
// one gets it and the other gets null.
std::shared_ptr<Recording> take_recording(DictationState& st) {
  auto slot = st.recording.lock_anyway();
  return std::exchange(*slot, nullptr);
}

// The recording stops when its last holder lets go, outside the slot's lock.
void discard(DictationState& st) {
  // The level thread must learn that its recording is over even if a new one fills the slot before
  // it wakes, so the generation changes as well as the slot.
  st.generation.fetch_add(1);
  auto old = take_recording(st);
  old.reset();
}

// Level threads still running, so that shutdown can wait for them.
struct LevelThreads {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. Counted up before a thread is created and down as its last act.
  int live = 0;
};

LevelThreads& level_threads() {
  static auto* threads = new LevelThreads;  // never destroyed: a thread may still end during exit
  return *threads;
}

// Ends in one of three ways: the capture no longer runs, the generation has moved on, or the slot
// is empty. Each is looked at once per interval, so a thread may outlive its recording by about 66
// ms.
void level_loop(shell::App* app, const std::shared_ptr<std::atomic<bool>>& running, std::uint64_t generation) {
  auto& st = app->state<DictationState>();
  while (running->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLevelIntervalMs));
    // A thread started with generation 5 leaves here once a transcription has made it 6. Without
    // this check it would find the next recording in the slot and report its level alongside that
    // recording's own thread.
    if (st.generation.load() != generation) return;
    LevelEvent ev;
    {
      // The lock covers only the reading. The event goes out after it is released, so emitting
      // doesn't hold up a command that wants the slot.
      auto slot = st.recording.lock_anyway();
      if (!*slot) return;
      const Level level = (*slot)->take_level();
      // The steady clock keeps the elapsed time right when the system time is changed during a
      // recording.
      const auto since = std::chrono::steady_clock::now() - (*slot)->started();
      ev.level = level.level;
      ev.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
      ev.limit_reached = level.limit_reached;
    }
    app->events().emit_ordered("dictation-level", to_json(ev));
  }
}

std::expected<void, std::string> start_level_thread(shell::App& app, std::shared_ptr<std::atomic<bool>> running,
                                                    std::uint64_t generation) {
  auto& threads = level_threads();
  {
    std::lock_guard lk(threads.m);
    // Counted before the thread exists, so that shutdown can't see zero while a new thread is
    // about to run.
    ++threads.live;
  }
  try {
    std::thread([app = &app, running = std::move(running), generation] {
      // Linux takes at most 15 characters here, which this name just fills. A longer one would be
      // refused and the thread would keep its inherited name.
      pthread_setname_np(pthread_self(), "dictation-level");
      level_loop(app, running, generation);
      auto& t = level_threads();
      std::lock_guard lk(t.m);
      --t.live;
      t.cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread was created, so nobody else will take this count back, and shutdown would wait for
    // it forever.
    std::lock_guard lk(threads.m);
    --threads.live;
    return std::unexpected(e.code().message());
  }
  return {};
}

struct StartArgs {
  std::optional<std::string> device_id;
  std::optional<std::uint32_t> max_seconds;
  static constexpr auto fields() {
    return std::tuple{shell::arg("deviceId", &StartArgs::device_id), shell::arg("maxSeconds", &StartArgs::max_seconds)};
  }
};

using Started = std::expected<std::shared_ptr<Recording>, DictationError>;

// The recording taken out of the slot stops first (its capture thread is joined here, not on
// the runtime's threads), then the device opens.
auto start_step(std::shared_ptr<Recording> previous, std::optional<std::string> device_id, std::uint32_t limit) {
  return [previous = std::move(previous), device_id = std::move(device_id), limit]() mutable -> Started {
    previous.reset();
    try {
      auto r = Recording::start(device_id, limit);
      if (!r) return std::unexpected(r.error());
      // Shared from here on, because the slot and the command that started the recording hold it
      // at the same time.
      return std::shared_ptr<Recording>(std::move(*r));
    } catch (const std::exception& e) {
      // An exception from the audio side becomes an ordinary "microphone" error rather than
      // leaving the job.
      return std::unexpected(error("microphone", e.what()));
    }
  };
}

// Runs once the device is open: publishes the recording, then starts its level thread, which needs
// both the new generation and a filled slot.
shell::CommandResult finish_start(shell::CommandCall& c, Started& started, std::uint32_t limit) {
  if (!started) return failed(started.error());
  auto& st = c.app.state<DictationState>();
  std::shared_ptr<Recording> rec = std::move(*started);
  // fetch_add returns the value before the addition, hence the + 1: from 4 the counter goes to 5,
  // and 5 is what the level thread is given.
  const std::uint64_t generation = st.generation.fetch_add(1) + 1;
  std::shared_ptr<Recording> old;
  {
    auto slot = st.recording.lock_anyway();
    // The slot was emptied before the device was opened, but another start may have filled it in
    // the meantime. That recording is replaced and let go below, outside the lock.
    old = std::exchange(*slot, rec);
  }
  old.reset();
  if (auto level = start_level_thread(c.app, rec->running(), generation); !level) {
    // The capture runs already; without its level thread the recording is dropped.
    {
      auto slot = st.recording.lock_anyway();
      // Only this recording is removed. Another command may have emptied or refilled the slot
      // since the exchange above.
      if (*slot == rec) slot->reset();
    }
    rec.reset();
    return failed(error("microphone", "Couldn't start recording: " + level.error()));
  }
  // The answer holds the limit in force, not the one asked for: 500 seconds come back as 300.
  // Holding rec keeps the device name readable even if the slot has been emptied by now.
  return answer(c, to_json(StartInfo{rec->device_name(), limit}));
}

struct TranscribeArgs {
  TranscribeRequest request;
  static constexpr auto fields() { return std::tuple{shell::arg("request", &TranscribeArgs::request)}; }
};

using Transcribed = std::expected<TranscribeResult, DictationError>;

// Builds the pool job that turns a recording into text: finish the capture, check it, run the
// engine, trim the result.
auto transcription_step(std::shared_ptr<Recording> rec, TranscribeRequest request, fs::path data_dir) {
  return [rec = std::move(rec), request = std::move(request), data_dir = std::move(data_dir)]() mutable -> Transcribed {
    Finished f;
    try {
      f = rec->finish();
    } catch (const std::exception& e) {
      return std::unexpected(error("microphone", e.what()));
    }
    // The samples are in f by now, so the recording isn't held through a transcription that may
    // take minutes.
    rec.reset();
    // Worked out before the samples are moved away below. At 16 kHz, 48,000 samples give 3,000 ms.
    const std::uint64_t duration_ms = static_cast<std::uint64_t>(f.samples.size()) * 1000 / kSpeechRate;
    if (auto bad = check_recording(f.samples.size(), f.error, f.peak)) return std::unexpected(std::move(*bad));
    // Every name but "local" goes to the cloud half, which turns down those it doesn't know. The
    // local engine takes the samples over; the cloud half only reads them to encode the WAV file.
    auto text = request.engine == "local" ? transcribe_local(request, std::move(f.samples), data_dir)
                                          : transcribe_cloud(request, f.samples);
    if (!text) return std::unexpected(std::move(text.error()));
    return TranscribeResult{std::string(text::trim(*text)), duration_ms};
  };
}

struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{shell::arg("id", &IdArgs::id)}; }
};

DictationError unknown_model(const std::string& id) { return error("no_model", "Unknown speech model " + id); }

using Downloaded = std::expected<bool, DictationError>;

// The download on the blocking pool, its progress as events to every listener.
auto download_step(shell::App* app, fs::path folder, const models::ModelInfo* m, std::shared_ptr<std::atomic<bool>> cancel) {
  return [app, folder = std::move(folder), m, cancel = std::move(cancel)]() -> Downloaded {
    auto client = models::download_client();
    if (!client) return std::unexpected(error("download", "Couldn't start the download: " + client.error()));
    const std::string id(m->id);
    // The id is captured by reference, which holds because both it and the callback stay in scope
    // until the download has returned.
    const models::Progress progress = [app, &id](std::uint64_t downloaded, std::uint64_t total) {
      app->events().emit_ordered("dictation-model-progress", to_json(ModelProgress{id, downloaded, total}));
    };
    auto done = models::download(*client, folder, *m, *cancel, progress);
    if (!done) return std::unexpected(error("download", done.error()));
    return *done;
  };
}

// A model idle for five minutes is let go, checked a second after they would have passed.
void schedule_idle_release(shell::App& app) {
  auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), local::kIdle + std::chrono::seconds(1));
  // The handler holds the timer. Without that, the timer would be destroyed when this function
  // returns, and its wait cancelled.
  timer->async_wait([timer, &pool = app.runtime().blocking()](const boost::system::error_code& ec) {
    // Posted to the pool, since release may wait for a model that is still loading. Timers aren't
    // replaced: with transcriptions at 0 and 4 minutes, the first timer finds a model used about a
    // minute ago and leaves it, and the second lets it go.
    if (!ec) boost::asio::post(pool, [] { local::release(false); });
  });
}

// From the main thread: a load of seconds may hold the model; then the pool waits for it.
void unload_now(shell::App& app, std::optional<fs::path> only) {
  // False means that the lock was busy, not that nothing was loaded; a model that isn't there
  // counts as done.
  const bool done = only ? local::release_path(*only, false) : local::release(true, false);
  if (!done)
    boost::asio::post(app.runtime().blocking(), [only = std::move(only)] {
      if (only) local::release_path(*only);
      else local::release(true);
    });
}

shell::CommandResult finish_transcription(shell::CommandCall& c, const Transcribed& done) {
  if (!done) return failed(done.error());
  return answer(c, to_json(*done));
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync("dictation_devices", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    auto list = list_devices();
    if (!list) return failed(list.error());
    ojson rows = ojson::array();
    for (const auto& d : *list) rows.push_back(to_json(d));
    return answer(c, rows);
  });

  r.async<StartArgs>("dictation_start",
                     [](shell::CommandCall& c, StartArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                       // Taken before the first suspension, so the old recording is out of the
                       // slot at once; its level thread ends on the empty slot.
                       auto previous = take_recording(c.app.state<DictationState>());
                       const std::uint32_t limit = start_limit(a.max_seconds);
                       auto job = shell::run_blocking(c.app.runtime().blocking(),
                                                      start_step(std::move(previous), a.device_id, limit));
                       auto started = co_await std::move(job);
                       co_return finish_start(c, started, limit);
                     });

  r.sync("dictation_cancel", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    // With nothing recorded, only the generation moves and the command still succeeds.
    discard(c.app.state<DictationState>());
    return nullptr;
  });

  r.async<TranscribeArgs>(
      "dictation_transcribe",
      [](shell::CommandCall& c, TranscribeArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
        auto& st = c.app.state<DictationState>();
        st.generation.fetch_add(1);
        auto rec = take_recording(st);
        // A second transcribe for the same recording ends here, because the first has emptied the
        // slot.
        if (!rec) co_return failed(error("not_recording", "Nothing is being recorded"));
        // Read now, because the request is moved into the job on the next line.
        const bool local_engine = a.request.engine == "local";
        auto job = shell::run_blocking(c.app.runtime().blocking(), transcription_step(std::move(rec), std::move(a.request), c.app.data_dir()));
        auto done = co_await std::move(job);
        if (done && local_engine) schedule_idle_release(c.app);
        co_return finish_transcription(c, done);
      });

  r.sync("dictation_release", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    auto& st = c.app.state<DictationState>();
    discard(st);
    {
      auto downloads = st.downloads.lock_anyway();
      // Only the flags are set. Each entry stays until its own download command has resumed and
      // erased it.
      for (auto& [id, cancel] : *downloads) cancel->store(true);
    }
    unload_now(c.app, std::nullopt);
    return nullptr;
  });

  r.sync("dictation_models", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    auto folder = models::models_dir(c.app.data_dir());
    if (!folder) return failed(folder.error());
    ojson rows = ojson::array();
    {
      // Held over the whole table, so that all rows tell the downloads of the same moment.
      auto downloads = c.app.state<DictationState>().downloads.lock_anyway();
      for (const auto& m : models::table())
        rows.push_back(to_json(models::status(*folder, m, downloads->contains(std::string(m.id)))));
    }
    return answer(c, rows);
  });

  r.async<IdArgs>("dictation_model_download",
                  [](shell::CommandCall& c, IdArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                    const models::ModelInfo* m = models::find(a.id);
                    if (!m) co_return failed(unknown_model(a.id));
                    auto folder = models::models_dir(c.app.data_dir());
                    if (!folder) co_return failed(folder.error());
                    // An installed model is answered at once with true, without an entry in the
                    // map.
                    if (models::is_installed(*folder, *m)) co_return nlohmann::json(true);
                    auto& st = c.app.state<DictationState>();
                    auto cancel = std::make_shared<std::atomic<bool>>(false);
                    {
                      auto downloads = st.downloads.lock_anyway();
                      // emplace leaves an existing entry alone, so a second request for the same
                      // id is told "busy" and the first keeps its cancel flag. The lock is given
                      // back before the command suspends.
                      if (!downloads->emplace(a.id, cancel).second)
                        co_return failed(error("busy", "This model is already downloading"));
                    }
                    auto job = shell::run_blocking(c.app.runtime().blocking(), download_step(&c.app, *folder, m, cancel));
                    auto done = co_await std::move(job);
                    // Erased whether the download succeeded or failed; an entry left behind would
                    // make every later attempt "busy".
                    st.downloads.lock_anyway()->erase(a.id);
                    if (!done) co_return failed(done.error());
                    co_return nlohmann::json(*done);
                  });

  r.sync<IdArgs>("dictation_model_cancel", [](shell::CommandCall& c, IdArgs& a) -> shell::CommandResult {
    auto downloads = c.app.state<DictationState>().downloads.lock_anyway();
    // Asks the download to stop without waiting for it. An id that isn't downloading is ignored.
    if (auto it = downloads->find(a.id); it != downloads->end()) it->second->store(true);
    return nullptr;
  });

  r.sync<IdArgs>("dictation_model_delete", [](shell::CommandCall& c, IdArgs& a) -> shell::CommandResult {
    const models::ModelInfo* m = models::find(a.id);
    if (!m) return failed(unknown_model(a.id));
    auto& st = c.app.state<DictationState>();
    {
      auto downloads = st.downloads.lock_anyway();
      if (auto it = downloads->find(a.id); it != downloads->end()) it->second->store(true);
    }
    auto folder = models::models_dir(c.app.data_dir());
    if (!folder) return failed(folder.error());
    // The loaded model is matched by path alone, so one left in memory would also answer for a
    // file downloaded to this path later.
    unload_now(c.app, models::model_path(*folder, *m));
    if (auto removed = models::remove(*folder, *m); !removed) return failed(removed.error());
    return nullptr;
  });
}

// discard comes first: it raises the generation and empties the slot, which makes the level
// threads leave at their next wake-up. Waiting without it could last as long as the recording. The
// wait gives the mutex back, so that the threads can count themselves out.
void shutdown(shell::App& app) {
  discard(app.state<DictationState>());
  auto& threads = level_threads();
  std::unique_lock lk(threads.m);
  threads.cv.wait(lk, [&] { return threads.live == 0; });
}

}  // namespace dictation
