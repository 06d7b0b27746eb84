/*
 * Turns samples into text with whisper on the processor, keeping one model loaded between calls. A
 * transcription checks the processor, gets the shared context for its model file, decodes with a
 * state of its own and cleans the text of annotations. The cached model is guarded by loaded_m,
 * while a running transcription holds its own reference, so releasing the model can't free it
 * midway. Without QUENVEL_LOCAL_ENGINE the same functions exist, but hold no model and answer
 * transcriptions with an error.
 */
#include "dictation/local.hpp"

#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/text.hpp"

#if QUENVEL_LOCAL_ENGINE
#include <whisper.h>
#endif

namespace dictation::local {

namespace {

// Guards the two replaceable functions below; an empty one means the real clock or processor
// check. They are called with this lock held, so they must not call set_clock or set_cpu_check,
// which would deadlock.
std::mutex seams_m;
Clock clock_seam;
std::function<bool()> cpu_seam;
// Counts successful loads, not requests answered by the model already in memory.
std::atomic<std::uint64_t> load_count{0};

[[maybe_unused]] std::chrono::steady_clock::time_point now() {
  std::lock_guard lk(seams_m);
  return clock_seam ? clock_seam() : std::chrono::steady_clock::now();
}

// The instructions ggml's vector code was built with.
bool cpu_ok() {
  {
    std::lock_guard lk(seams_m);
    if (cpu_seam) return cpu_seam();
  }
  __builtin_cpu_init();
  // All four are required: running an instruction the processor lacks would end the process
  // instead of giving an error.
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("f16c");
}

// Invalid UTF-8 sequences become U+FFFD.
[[maybe_unused]] std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. 0 marks a byte that can't start a character, such as a stray
    // continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Fails a sequence cut off by the end of the text, and the lead bytes 0xC0 and 0xC1, which
    // could only spell ASCII in two bytes.
    bool ok = n > 0 && i + n <= s.size() && !(n == 2 && c < 0xC2);
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      // After 0xE0 a low second byte would be an overlong form; after 0xED a high one would be a
      // surrogate, U+D800 to U+DFFF.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      // The same for four bytes: overlong forms after 0xF0, and values above U+10FFFF after 0xF4.
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the length the lead byte promised, so that good text after it
      // survives: E2 41 becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

// Drops what stands in square or round brackets, then joins the words with single spaces: "Hi
// [noise (x)] there (laughs) ok" gives "Hi there ok". A closing bracket without an opening one is
// kept as text; an opening one that is never closed drops the rest.
std::string clean(std::string_view text) {
  std::string kept;
  int square = 0, round = 0;
  for (char ch : text) {
    if (ch == '[') {
      ++square;
    } else if (ch == ']' && square > 0) {
      --square;
    } else if (ch == '(') {
      // Round brackets inside square ones aren't counted, so "[a ( b] c" still keeps "c".
      if (square == 0) ++round;
    } else if (ch == ')' && round > 0) {
      --round;
    } else if (square == 0 && round == 0) {
      kept += ch;
    }
  }
  std::string out;
  for (std::string_view rest = kept; !rest.empty();) {
    const auto start = rest.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t\r\n\v\f");
    if (!out.empty()) out += ' ';
    out += rest.substr(0, end);
    // The last word has no space after it, so the whole rest goes and the loop ends.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return out;
}

void pad(std::vector<float>& samples) {
  if (samples.size() < kMinSamples) samples.resize(kMinSamples, 0.0f);
}

// The processors this process may run on, which a container or taskset makes fewer than the
// machine's: whisper's threads spin while they wait for one another, and more of them than
// processors make a transcription tens of times slower.
int threads() {
  unsigned n = 0;
  cpu_set_t allowed;
  // The call fails where the machine has more processors than cpu_set_t can hold; the count then
  // comes from the standard library.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = static_cast<unsigned>(CPU_COUNT(&allowed));
  if (n == 0) n = std::thread::hardware_concurrency();
  // 2 allowed processors give 2 threads and 16 give 8. The standard library may answer 0 for
  // unknown, which becomes 4.
  return n == 0 ? 4 : static_cast<int>(std::min(n, 8u));
}

std::string language_for(bool english_only, const std::optional<std::string>& language) {
  // An English-only model can't follow another language, so the request is ignored. "auto" below
  // makes whisper detect it.
  if (english_only) return "en";
  return language.value_or("auto");
}

void set_clock(Clock clock) {
  std::lock_guard lk(seams_m);
  clock_seam = std::move(clock);
}

void set_cpu_check(std::function<bool()> f) {
  std::lock_guard lk(seams_m);
  cpu_seam = std::move(f);
}

std::uint64_t loads() { return load_count.load(); }

#if QUENVEL_LOCAL_ENGINE

namespace {

struct Loaded {
  std::filesystem::path path;
  std::shared_ptr<whisper_context> context;
  // Set when a transcription asks for the context, not when it ends.
  std::chrono::steady_clock::time_point last_used;
};

std::mutex loaded_m;
std::optional<Loaded> loaded_model;  // guarded by loaded_m

// The last error line whisper logged on this thread: the text its failures are told with.
thread_local std::string last_error;

void on_whisper_log(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  std::string line(text::trim(text));
  if (line.empty()) return;
  switch (level) {
    case GGML_LOG_LEVEL_ERROR:
      last_error = line;
      spdlog::error("[whisper] {}", line);
      break;
    case GGML_LOG_LEVEL_WARN:
      spdlog::warn("[whisper] {}", line);
      break;
    case GGML_LOG_LEVEL_INFO:
      spdlog::debug("[whisper] {}", line);
      break;
    default:
      spdlog::trace("[whisper] {}", line);
  }
}

void install_hooks() {
  static std::once_flag hooks;
  // Whisper has one log callback for the whole process, so it is set once, and before the first
  // load, whose errors are wanted too.
  std::call_once(hooks, [] { whisper_log_set(&on_whisper_log, nullptr); });
}

std::string whisper_error(const char* fallback) {
  return last_error.empty() ? std::string(fallback) : last_error;
}

// The context for `path`: the loaded one, or a new one loaded under the lock.
std::expected<std::shared_ptr<whisper_context>, DictationError> context_for(const std::filesystem::path& path) {
  // Held through the load: a second call for the same file waits and then finds it loaded, instead
  // of loading it twice.
  std::lock_guard lk(loaded_m);
  if (loaded_model && loaded_model->path == path) {
    loaded_model->last_used = now();
    return loaded_model->context;
  }
  // The old model goes first, so that the two needn't fit in memory together unless a
  // transcription still uses the old one. If the load fails, nothing stays loaded.
  loaded_model.reset();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = std::size_t{128} << 20;
  // Otherwise a failure without a log line would be told with the text of an earlier one.
  last_error.clear();
  // Loaded without a state, because each transcription makes its own and several can then share
  // the context.
  whisper_context* raw = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (!raw)
    return std::unexpected(error("model", "Couldn't load the speech model (" + whisper_error("the file could not be read") +
                                              "). Delete it in Settings and download it again"));
  load_count.fetch_add(1);
  std::shared_ptr<whisper_context> context(raw, &whisper_free);
  loaded_model = Loaded{path, context, now()};
  return context;
}

}  // namespace

bool available() { return true; }

std::optional<std::filesystem::path> loaded() {
  std::lock_guard lk(loaded_m);
  if (!loaded_model) return std::nullopt;
  return loaded_model->path;
}

// True means the lock was obtained, even if no model was let go; false comes only without wait,
// when the lock is busy. Without force, a model used within kIdle stays.
bool release(bool force, bool wait) {
  std::unique_lock lk(loaded_m, std::defer_lock);
  if (wait) lk.lock();
  else if (!lk.try_lock()) return false;
  // The context is freed after the lock is given back, unless a transcription still holds it.
  std::optional<Loaded> gone;
  if (loaded_model && (force || now() - loaded_model->last_used >= kIdle)) gone = std::exchange(loaded_model, std::nullopt);
  lk.unlock();
  return true;
}

bool release_path(const std::filesystem::path& path, bool wait) {
  std::unique_lock lk(loaded_m, std::defer_lock);
  if (wait) lk.lock();
  else if (!lk.try_lock()) return false;
  std::optional<Loaded> gone;
  // A different model stays loaded, and the answer is still true.
  if (loaded_model && loaded_model->path == path) gone = std::exchange(loaded_model, std::nullopt);
  lk.unlock();
  return true;
}

std::expected<std::string, DictationError> transcribe(const std::filesystem::path& model, std::vector<float> samples,
                                                      bool english_only, const std::optional<std::string>& language,
                                                      const std::string& prompt) {
  if (!cpu_ok())
    return std::unexpected(error("cpu", "This processor lacks the AVX2 instructions the local engine needs. Choose a cloud engine in Settings"));
  install_hooks();
  // This reference keeps the model alive to the end of the call, even if release drops the cached
  // one meanwhile.
  auto context = context_for(model);
  if (!context) return std::unexpected(context.error());

  last_error.clear();
  std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(whisper_init_state(context->get()), &whisper_free_state);
  if (!state) return std::unexpected(error("engine", "The speech engine couldn't start: " + whisper_error("no memory for its state")));

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = threads();
  p.translate = false;
  p.no_context = true;
  p.no_timestamps = true;
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.suppress_blank = true;
  // The parameters store bare pointers, so lang and initial must be named variables that outlive
  // the decoding.
  const std::string lang = language_for(english_only, language);
  p.language = lang.c_str();
  const std::string initial(text::trim(prompt));
  if (!initial.empty()) p.initial_prompt = initial.c_str();

  pad(samples);
  last_error.clear();
  if (whisper_full_with_state(context->get(), state.get(), p, samples.data(), static_cast<int>(samples.size())) != 0)
    return std::unexpected(error("engine", "Transcription failed: " + whisper_error("the decoder stopped")));

  std::string text;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    // Segments are joined without a separator, since whisper's text brings its own spaces; clean
    // evens them out.
    if (segment) text += valid_utf8(segment);
  }
  return clean(text);
}

#else

bool available() { return false; }
std::optional<std::filesystem::path> loaded() { return std::nullopt; }
// True, as there is nothing to free and a caller needn't try again.
bool release(bool, bool) { return true; }
bool release_path(const std::filesystem::path&, bool) { return true; }

std::expected<std::string, DictationError> transcribe(const std::filesystem::path&, std::vector<float>, bool,
                                                      const std::optional<std::string>&, const std::string&) {
  // Checked first here too, so a processor without these instructions gets the same error in
  // either build.
  if (!cpu_ok())
    return std::unexpected(error("cpu", "This processor lacks the AVX2 instructions the local engine needs. Choose a cloud engine in Settings"));
  return std::unexpected(error("engine", "This build has no local speech engine. Choose a cloud engine in Settings"));
}

#endif

}  // namespace dictation::local
