// The dictation commands in the real core, driven over the bridge as the page will call them.
// The microphone is ALSA's `file` plugin as the default capture device, set up by a .asoundrc
// in the core's HOME: a `plug` with a fixed slave format over a `file` PCM that plays a fixture
// (espeak-ng's speech made raw by sox, zeros, a square wave) and then silence. Its `null` slave
// is not paced, so a recording fills to its limit as fast as the capture runs: the tests bound
// recordings with maxSeconds and compare content, never durations. The speech APIs are the
// loopback peers of speech_peers.hpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "dictation/capture.hpp"
#include "dictation/speech_peers.hpp"
#include "dictation/wav.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kKey = "sk-dictation-5e1f0a";

struct Microphone {
  fs::path infile;
  int rate = 16'000, channels = 1;
};

void write_asoundrc(const fs::path& home, const Microphone& mic) {
  fs::create_directories(home);
  peers::write_file(home / ".asoundrc",
                    "pcm.!default {\n"
                    "  type asym\n"
                    "  playback.pcm \"null\"\n"
                    "  capture.pcm {\n"
                    "    type plug\n"
                    "    slave {\n"
                    "      pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + mic.infile.string() +
                        "\" format \"raw\" }\n"
                    "      format S16_LE\n"
                    "      rate " + std::to_string(mic.rate) + "\n"
                    "      channels " + std::to_string(mic.channels) + "\n"
                    "    }\n"
                    "  }\n"
                    "}\n");
}

std::vector<std::int16_t> read_s16(const std::string& bytes, std::size_t from = 0) {
  std::vector<std::int16_t> out((bytes.size() - from) / 2);
  std::memcpy(out.data(), bytes.data() + from, out.size() * 2);
  return out;
}

// "list the files" spoken by espeak-ng, as raw 16-bit samples padded with a quarter second of
// silence on each side: 16 kHz mono, 48 kHz stereo, and the 48 kHz one resampled by sox.
struct Speech {
  fs::path mono16, stereo48, sox16;
  explicit Speech(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path wav = dir / "spoken.wav";
    mono16 = dir / "speech-16k-mono.raw";
    stereo48 = dir / "speech-48k-stereo.raw";
    sox16 = dir / "speech-48k-by-sox.raw";
    peers::sh_ok("espeak-ng -w " + peers::q(wav.string()) + " 'list the files' 2>&1");
    const std::string raw = " -b 16 -e signed-integer -t raw ";
    peers::sh_ok("sox -D " + peers::q(wav.string()) + " -r 16000 -c 1" + raw + peers::q(mono16.string()) + " pad 0.25 0.25 2>&1");
    peers::sh_ok("sox -D " + peers::q(wav.string()) + " -r 48000 -c 2" + raw + peers::q(stereo48.string()) + " pad 0.25 0.25 2>&1");
    peers::sh_ok("sox -D -r 48000 -c 2" + raw + peers::q(stereo48.string()) + " -r 16000 -c 1" + raw + peers::q(sox16.string()) +
                 " 2>&1");
  }
};

// The parts of a multipart form: each field's value by name.
std::map<std::string, std::string> form_fields(const std::string& body, const std::string& content_type) {
  const std::string delimiter = "--" + content_type.substr(content_type.find("boundary=") + 9);
  std::map<std::string, std::string> out;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    const std::size_t start = at + delimiter.size() + 2;
    const std::size_t next = body.find("\r\n" + delimiter, start);
    if (next == std::string::npos) break;
    const std::string part = body.substr(start, next - start);
    const std::size_t head_end = part.find("\r\n\r\n");
    const std::size_t name_at = part.find("name=\"") + 6;
    out[part.substr(name_at, part.find('"', name_at) - name_at)] = part.substr(head_end + 4);
    at = next + 2;
  }
  return out;
}

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

Wav read_wav(const std::string& b) {
  Wav w;
  if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return w;
  std::memcpy(&w.rate, b.data() + 24, 4);
  std::memcpy(&w.channels, b.data() + 22, 2);
  std::memcpy(&w.bits, b.data() + 34, 2);
  w.samples = read_s16(b, 44);
  return w;
}

double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// The test device is not paced: when PortAudio finds its buffer overrun it starts the device
// again and a stretch of the fixture is gone. The recording must hold the fixture's samples in
// their order, each within `step` of it, with only such stretches left out. Returns how many
// fixture samples were matched; `walked` tells whether the whole fixture was passed.
std::size_t matched_in_order(const std::vector<std::int16_t>& rec, const std::vector<std::int16_t>& fixture, int step,
                             bool* walked) {
  constexpr std::size_t kRun = 48;
  auto same = [&](std::size_t i, std::size_t j) { return std::abs(rec[i] - fixture[j]) <= step; };
  std::size_t i = 0, j = 0, matched = 0;
  while (i + kRun <= rec.size() && j + kRun <= fixture.size()) {
    if (same(i, j)) {
      ++i, ++j, ++matched;
      continue;
    }
    std::size_t k = j + 1;
    for (; k + kRun <= fixture.size(); ++k) {
      std::size_t t = 0;
      while (t < kRun && same(i + t, k + t)) ++t;
      if (t == kRun) break;
    }
    if (k + kRun > fixture.size()) break;
    j = k;
  }
  *walked = j + kRun > fixture.size();
  return matched;
}

std::string transcribe_args(const std::string& engine, const std::string& key, const std::string& more = "") {
  json r = {{"engine", engine}, {"apiKey", key.empty() ? json() : json(key)}};
  if (!more.empty()) r.update(json::parse(more));
  return json{{"request", r}}.dump();
}

using testsupport::dictation_error;

std::vector<json> levels(const testsupport::EventLog& log) {
  std::vector<json> out;
  for (const auto& e : log.snapshot())
    if (e.name == "dictation-level") out.push_back(e.payload);
  return out;
}

bool limit_reached_after(testsupport::EventLog& log, std::size_t seen) {
  return log.wait_for([&](const std::vector<testsupport::Event>& events) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.name == "dictation-level" && n++ >= seen && e.payload.value("limitReached", false)) return true;
    return false;
  });
}

// Starts a recording and waits until it is full: the device gives its fixture at once.
void record(testsupport::ServedCore& core, testsupport::EventsClient& events, const std::string& args) {
  const std::size_t before = levels(events.log()).size();
  auto r = core.call("dictation_start", args);
  ASSERT_EQ(r.status, 200) << args << r.body;
  ASSERT_TRUE(limit_reached_after(events.log(), before)) << args;
}

class DictationBridge : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratch_dir("dictation"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DictationBridge, ANewUserDictatesACommandThroughOpenAi) {
  Speech speech(dir_ / "speech");
  testsupport::SpeechPeers peers(dir_ / "peers");
  const fs::path home = dir_ / "home";
  write_asoundrc(home, {speech.mono16, 16'000, 1});
  auto env = peers.env();
  env.push_back("QUENVEL_LOG=trace");
  const fs::path log = dir_ / "core-stderr.log";
  testsupport::ServedCore core(home, {}, env, log);
  testsupport::EventsClient events(core.origin(), core.token());

  auto devices = core.call("dictation_devices");
  ASSERT_EQ(devices.status, 200) << devices.body;
  EXPECT_EQ(devices.body, R"([{"id":"ALSA:default","name":"default","isDefault":true}])");

  auto started = core.call("dictation_start", R"({"deviceId":null,"maxSeconds":300})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body, R"({"deviceName":"default","maxSeconds":300})");
  ASSERT_TRUE(limit_reached_after(events.log(), 0));
  const auto first = levels(events.log()).front();
  EXPECT_GT(first["level"].get<double>(), 0.0) << first;

  peers.answer({200, R"({"text":"  List the files.\n"})"});
  auto text = core.call("dictation_transcribe",
                        transcribe_args("openai", kKey, R"({"language":"en-US","prompt":"ssh, git.","model":null})"));
  ASSERT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(text.body, R"({"text":"List the files.","durationMs":300000})");

  const auto seen = peers.https().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer " + kKey);
  auto fields = form_fields(seen[0].body, seen[0].headers.at("content-type"));
  EXPECT_EQ(fields["model"], "gpt-4o-transcribe");
  EXPECT_EQ(fields["language"], "en");
  EXPECT_EQ(fields["prompt"], "ssh, git.");
  EXPECT_EQ(fields["response_format"], "json");
  const Wav wav = read_wav(fields["file"]);
  EXPECT_EQ(wav.rate, 16'000u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bits, 16u);
  ASSERT_EQ(wav.samples.size(), 300u * 16'000);
  // The speech as the fixture holds it (PortAudio's float, our 32,767 scale: one step apart at
  // most), then the silence the device gives after it.
  const auto fixture = read_s16(peers::read_file(speech.mono16));
  ASSERT_GT(fixture.size(), 16'000u);
  bool walked = false;
  const std::size_t matched = matched_in_order(wav.samples, fixture, 1, &walked);
  EXPECT_TRUE(walked);
  EXPECT_GT(matched, fixture.size() / 2);
  for (std::size_t i = fixture.size(); i < wav.samples.size(); i += 997) ASSERT_EQ(wav.samples[i], 0) << i;

  // Grok without a key; a key OpenAI refuses.
  record(core, events, R"({"deviceId":null,"maxSeconds":2})");
  auto no_key = core.call("dictation_transcribe", transcribe_args("xai", ""));
  EXPECT_EQ(no_key.status, 400);
  EXPECT_EQ(no_key.body, dictation_error("missing_key", "Add your Grok API key in Viruz settings to use this engine"));
  record(core, events, R"({"deviceId":null,"maxSeconds":2})");
  peers.answer({401, R"({"error":{"message":"Incorrect API key provided: sk-dic***"}})"});
  auto refused = core.call("dictation_transcribe", transcribe_args("openai", kKey));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, dictation_error("unauthorized", "OpenAI rejected the API key (401). Check the key in Viruz settings"));

  // The key went out in its header only: not to the proxy, not into the core's trace.
  for (const auto& head : peers.proxy().heads()) EXPECT_EQ(head.find(kKey), std::string::npos) << head;
  core.terminate();
  const std::string trace = peers::read_file(log);
  EXPECT_NE(trace.find("POST /v1/audio/transcriptions"), std::string::npos) << "libcurl's verbose output is traced";
  EXPECT_NE(trace.find("Authorization: [redacted]"), std::string::npos);
  EXPECT_EQ(trace.find(kKey), std::string::npos);
  // ALSA's complaints while PortAudio probes went to the log, not to standard error bare.
  EXPECT_EQ(trace.find("\nALSA lib "), std::string::npos);
}

TEST_F(DictationBridge, StartsTranscriptionsAndTheirRefusals) {
  // A full-scale square wave, 50 Hz at 16 kHz, for ten seconds.
  std::string square;
  for (int i = 0; i < 160'000; ++i) {
    const std::int16_t s = (i / 160) % 2 ? -32'768 : 32'767;
    square.append(reinterpret_cast<const char*>(&s), 2);
  }
  peers::write_file(dir_ / "square.raw", square);
  const fs::path home = dir_ / "home";
  write_asoundrc(home, {dir_ / "square.raw", 16'000, 1});
  testsupport::SpeechPeers peers(dir_ / "peers");
  testsupport::ServedCore core(home, {}, peers.env());
  testsupport::EventsClient events(core.origin(), core.token());

  const std::string nothing = dictation_error("not_recording", "Nothing is being recorded");
  for (int i = 0; i < 2; ++i) {
    auto r = core.call("dictation_transcribe", transcribe_args("openai", kKey));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, nothing);
  }

  struct Start {
    std::string args;
    std::uint32_t want;
  } starts[] = {{R"({"maxSeconds":0})", 1},  {R"({"maxSeconds":300})", 300}, {R"({"maxSeconds":1000})", 300},
                {R"({"maxSeconds":null})", 300}, {R"({})", 300}, {R"({"deviceId":"ALSA:no such microphone","maxSeconds":1})", 1}};
  for (const auto& s : starts) {
    auto r = core.call("dictation_start", s.args);
    ASSERT_EQ(r.status, 200) << s.args << r.body;
    const std::string want = json{{"deviceName", "default"}, {"maxSeconds", s.want}}.dump();
    EXPECT_EQ(r.body, want) << s.args;
  }
  auto bad_limit = core.call("dictation_start", R"({"maxSeconds":-1})");
  EXPECT_EQ(bad_limit.status, 400);
  EXPECT_EQ(bad_limit.body,
            json("invalid args `maxSeconds` for command `dictation_start`: invalid value: integer `-1`, expected u32").dump());

  // The square reads full scale once the one-second recording is full.
  const std::size_t before = levels(events.log()).size();
  ASSERT_TRUE(limit_reached_after(events.log(), before));
  const auto all = levels(events.log());
  const auto full = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                                 [](const json& l) { return l["limitReached"].get<bool>(); });
  ASSERT_NE(full, all.end());
  EXPECT_NEAR((*full)["level"].get<double>(), 1.0, 1e-4) << *full;

  struct Refusal {
    std::string request, body;
  } refusals[] = {
      {transcribe_args("OpenAI", kKey), dictation_error("engine", "Unknown speech engine OpenAI")},
      {transcribe_args("gemini", "   "), dictation_error("missing_key", "Add your Gemini API key in Viruz settings to use this engine")},
      {R"({"request":["gemini",null,null,null,null,"  "]})",
       dictation_error("missing_key", "Add your Gemini API key in Viruz settings to use this engine")},
      {R"({"request":["openai",null,"auto",null,null,null]})",
       dictation_error("missing_key", "Add your OpenAI API key in Viruz settings to use this engine")},
      {transcribe_args("local", ""), dictation_error("no_model", "The base.en speech model isn't downloaded yet. "
                                                                   "Download it in Settings > Voice dictation")},
      {transcribe_args("local", "", R"({"model":"large"})"), dictation_error("no_model", "Unknown speech model large")},
  };
  for (const auto& r : refusals) {
    record(core, events, R"({"maxSeconds":1})");
    auto answer = core.call("dictation_transcribe", r.request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, r.body) << r.request;
  }

  // The six-value array reaches the provider; a request without an engine never reaches the
  // command, and leaves the recording in place.
  record(core, events, R"({"maxSeconds":1})");
  auto no_engine = core.call("dictation_transcribe", R"({"request":{"model":"m"}})");
  EXPECT_EQ(no_engine.status, 400);
  EXPECT_EQ(no_engine.body,
            json("invalid args `request` for command `dictation_transcribe`: missing field `engine`").dump());
  peers.answer({200, R"({"candidates":[{"content":{"parts":[{"text":"docker ps"}]}}]})"});
  auto array = core.call("dictation_transcribe", R"({"request":["gemini"," gemini-x ","de-DE",null,["docker"],"g-key"]})");
  ASSERT_EQ(array.status, 200) << array.body;
  EXPECT_EQ(array.body, R"({"text":"docker ps","durationMs":1000})");
  ASSERT_EQ(peers.https().requests().size(), 1u);
  EXPECT_EQ(peers.https().requests()[0].target, "/v1beta/models/gemini-x:generateContent");
  EXPECT_EQ(peers.https().requests()[0].headers.at("x-goog-api-key"), "g-key");

  // Cancel and release leave nothing to transcribe.
  for (const char* command : {"dictation_cancel", "dictation_release"}) {
    ASSERT_EQ(core.call("dictation_start", R"({"maxSeconds":1})").status, 200);
    auto stopped = core.call(command);
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, "null");
    auto r = core.call("dictation_transcribe", transcribe_args("openai", kKey));
    EXPECT_EQ(r.body, nothing) << command;
  }
}

TEST_F(DictationBridge, ASecondStartDiscardsTheFirst) {
  std::string tone;
  for (int i = 0; i < 16'000; ++i) {
    const auto s = static_cast<std::int16_t>(8'000 * std::sin(i * 0.1));
    tone.append(reinterpret_cast<const char*>(&s), 2);
  }
  peers::write_file(dir_ / "tone.raw", tone);
  const fs::path home = dir_ / "home";
  write_asoundrc(home, {dir_ / "tone.raw", 16'000, 1});
  testsupport::ServedCore core(home, {});
  testsupport::EventsClient events(core.origin(), core.token());

  auto elapsed = [](const std::vector<testsupport::Event>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events)
      if (e.name == "dictation-level") out.push_back(e.payload["elapsedMs"].get<std::uint64_t>());
    return out;
  };
  ASSERT_EQ(core.call("dictation_start", R"({"maxSeconds":300})").status, 200);
  ASSERT_TRUE(events.log().wait_for([&](const auto& events_so_far) {
    auto e = elapsed(events_so_far);
    return !e.empty() && e.back() >= 400;
  }));
  ASSERT_EQ(core.call("dictation_start", R"({"maxSeconds":300})").status, 200);
  // The second recording's events start again from its own start and only go up; none of the
  // first one's comes after them.
  auto restarted_at = [](const std::vector<std::uint64_t>& e) -> std::optional<std::size_t> {
    for (std::size_t i = 1; i < e.size(); ++i)
      if (e[i] < e[i - 1]) return i;
    return std::nullopt;
  };
  ASSERT_TRUE(events.log().wait_for([&](const auto& events_so_far) {
    auto e = elapsed(events_so_far);
    auto at = restarted_at(e);
    return at && e.size() >= *at + 6;
  }));
  const auto e = elapsed(events.log().snapshot());
  const std::size_t at = *restarted_at(e);
  EXPECT_LT(e[at], 400u);
  for (std::size_t i = at + 1; i < e.size(); ++i) EXPECT_GE(e[i], e[i - 1]) << i;
  ASSERT_EQ(core.call("dictation_cancel").status, 200);
}

TEST_F(DictationBridge, SilenceAndNoMicrophone) {
  peers::write_file(dir_ / "zeros.raw", std::string(64'000, '\0'));
  const fs::path quiet = dir_ / "quiet";
  write_asoundrc(quiet, {dir_ / "zeros.raw", 16'000, 1});
  testsupport::ServedCore core(quiet, {});
  testsupport::EventsClient events(core.origin(), core.token());
  record(core, events, R"({"maxSeconds":1})");
  auto silent = core.call("dictation_transcribe", transcribe_args("openai", kKey));
  EXPECT_EQ(silent.status, 400);
  EXPECT_EQ(silent.body,
            dictation_error("silent",
                            "The microphone only recorded silence. Check the input in Settings > Voice dictation. Your "
                            "system may be blocking it: check that the input isn't muted in your desktop's sound settings "
                            "and that your user may use the sound devices"));

  // A HOME without a .asoundrc: this machine has no sound card, so no input at all.
  const fs::path bare = dir_ / "bare";
  fs::create_directories(bare);
  testsupport::ServedCore none(bare, {});
  auto devices = none.call("dictation_devices");
  EXPECT_EQ(devices.status, 200);
  EXPECT_EQ(devices.body, "[]");
  auto start = none.call("dictation_start", R"({"deviceId":null,"maxSeconds":5})");
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(start.body, dictation_error("no_microphone",
                                        "No microphone was found. Connect one, or choose another input in Settings > Voice dictation"));
}

// The device's own format, 48 kHz stereo, reaches the engine as 16 kHz mono speech. The test
// device drops most of an unpaced 48 kHz stream on PortAudio's overrun recovery, so the content
// is compared with sox where the test feeds the frames itself (below).
TEST_F(DictationBridge, AFortyEightKilohertzStereoMicrophoneGivesSixteenKilohertzSpeech) {
  Speech speech(dir_ / "speech");
  testsupport::SpeechPeers peers(dir_ / "peers");
  const fs::path home = dir_ / "home";
  write_asoundrc(home, {speech.stereo48, 48'000, 2});
  testsupport::ServedCore core(home, {}, peers.env());
  testsupport::EventsClient events(core.origin(), core.token());
  record(core, events, R"({"maxSeconds":3})");
  peers.answer({200, R"({"text":"list the files"})"});
  auto text = core.call("dictation_transcribe", transcribe_args("openai", kKey));
  ASSERT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(text.body, R"({"text":"list the files","durationMs":3000})");
  const auto requests = peers.https().requests();
  ASSERT_EQ(requests.size(), 1u);
  const Wav wav = read_wav(form_fields(requests[0].body, requests[0].headers.at("content-type"))["file"]);
  EXPECT_EQ(wav.rate, 16'000u);
  EXPECT_EQ(wav.channels, 1u);
  ASSERT_EQ(wav.samples.size(), 48'000u);
  const auto loud = std::count_if(wav.samples.begin(), wav.samples.end(), [](std::int16_t v) { return std::abs(v) > 3'000; });
  EXPECT_GT(loud, 100) << "speech, not silence";
}

// The callback's work on the 48 kHz stereo fixture in 10 ms blocks, flushed as a finished
// recording is, against the same speech resampled by sox.
TEST_F(DictationBridge, TheResampledSpeechMatchesSox) {
  Speech speech(dir_ / "speech");
  const auto input = read_s16(peers::read_file(speech.stereo48));
  dictation::Shared shared(48'000, 10u * 16'000);
  for (std::size_t at = 0; at < input.size(); at += 960) {
    const std::size_t n = std::min<std::size_t>(960, input.size() - at);
    shared.push_frames(std::span<const std::int16_t>(input.data() + at, n), 2);
  }
  shared.resampler.drain(shared.samples, true);
  const std::string wav = dictation::encode_wav_mono_16(shared.samples, 16'000);
  const auto ours = read_wav(wav).samples;
  const auto reference = read_s16(peers::read_file(speech.sox16));
  EXPECT_EQ(ours.size(), (input.size() / 2 + 2) / 3);
  EXPECT_GT(correlation(ours, reference), 0.99);
}

}  // namespace
