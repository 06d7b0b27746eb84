// The audio callback's work on buffers the test hands it, the level meter, the audio layer's
// errors, the checks of a finished recording and the bridge records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/capture.hpp"
#include "dictation/commands.hpp"
#include "dictation/records.hpp"

using dictation::Shared;
using nlohmann::json;

namespace {

// Ten seconds at 16 kHz, or 160,000 samples, so the storage limit stays out of the way in tests
// that are not about it.
constexpr std::size_t kMax = 10 * 16'000;

// Pushes one interleaved buffer through a fresh Shared and returns what it stored. With an input
// rate of 16,000 each whole frame gives one sample, so conversion and mixing can be compared value
// by value.
template <class T>
std::vector<float> mono_of(std::vector<T> in, std::uint16_t channels = 1) {
  Shared s(16'000, kMax);
  s.push_frames(std::span<const T>(in), channels);
  return s.samples;
}

TEST(PushFrames, EachSampleTypeAtTheEndsOfItsRange) {
  using L8 = std::numeric_limits<std::int8_t>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  // Signed samples are divided by the size of their negative end, so the lowest value is exactly
  // -1 and the highest stops one step short of 1: 127 / 128 = 0.9921875.
  EXPECT_EQ(mono_of<std::int8_t>({L8::min(), 0, L8::max()}), (std::vector<float>{-1.0f, 0.0f, 127.0f / 128}));
  // Unsigned samples are centred on the middle of their range first: 128 is silence, and 255 gives
  // (255 - 128) / 128.
  EXPECT_EQ(mono_of<std::uint8_t>({0, 128, 255}), (std::vector<float>{-1.0f, 0.0f, 127.0f / 128}));
  EXPECT_EQ(mono_of<std::int16_t>({L16::min(), 0, L16::max()}), (std::vector<float>{-1.0f, 0.0f, 32'767.0f / 32'768}));
  EXPECT_EQ(mono_of<std::uint16_t>({0, 32'768, 65'535}), (std::vector<float>{-1.0f, 0.0f, 32'767.0f / 32'768}));
  // 2^31 − 1 rounds to 2^31 as a float.
  EXPECT_EQ(mono_of<std::int32_t>({L32::min(), 0, L32::max()}), (std::vector<float>{-1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(mono_of<float>({-1.0f, 0.25f, 1.0f}), (std::vector<float>{-1.0f, 0.25f, 1.0f}));
  // Doubles are narrowed to float. 1 + 1e-12 lies far nearer to 1 than to the next float, about
  // 1.00000012, so it becomes exactly 1.
  EXPECT_EQ(mono_of<double>({-1.0, 0.1, 1.0 + 1e-12}), (std::vector<float>{-1.0f, 0.1f, 1.0f}));
}

TEST(PushFrames, FramesBecomeMonoAndTheLimitHolds) {
  // Left +0.5, right −0.5: silence, for the level and the peak too.
  Shared stereo(16'000, kMax);
  std::vector<float> lr;
  for (int i = 0; i < 1'000; ++i) lr.insert(lr.end(), {0.5f, -0.5f});
  stereo.push_frames(std::span<const float>(lr), 2);
  EXPECT_EQ(stereo.samples, std::vector<float>(1'000, 0.0f));
  // The peak is taken after the mix, where 0.5 and -0.5 average to 0; taken on each channel it
  // would be 0.5.
  EXPECT_EQ(stereo.peak, 0.0f);
  EXPECT_EQ(stereo.take_level().level, 0.0f);

  // Five samples on two channels: two frames, the last sample ignored.
  EXPECT_EQ(mono_of<std::int16_t>({16'384, 0, -16'384, -16'384, 32'767}, 2), (std::vector<float>{0.25f, -0.5f}));
  // With no channels there are no frames to count, and dividing by the channel count must not
  // happen: nothing is stored.
  EXPECT_TRUE(mono_of<float>({0.5f}, 0).empty());

  // NaN: the peak keeps its value, the meter shows nothing rather than a number it cannot be.
  Shared nan(16'000, kMax);
  std::vector<float> with_nan{0.25f, std::numeric_limits<float>::quiet_NaN(), -0.5f};
  nan.push_frames(std::span<const float>(with_nan), 1);
  // The peak is of absolute values: 0.25 first, unchanged by the NaN, then 0.5 from the -0.5.
  EXPECT_EQ(nan.peak, 0.5f);
  // The NaN frame still takes its place among the samples, so three frames in are three samples
  // out.
  EXPECT_EQ(nan.samples.size(), 3u);
  const auto level = nan.take_level();
  EXPECT_EQ(level.level, 0.0f);
  // The reading starts the count again even after a NaN. Left in a running sum, a NaN would spoil
  // the readings that follow.
  EXPECT_EQ(nan.count, 0u);

  // A one-second limit: the 16,001st sample is never stored, and the meter reports the limit.
  Shared limited(16'000, 16'000);
  std::vector<float> second(16'000, 0.1f);
  limited.push_frames(std::span<const float>(second), 1);
  // Reaching the limit exactly is enough to stop; it does not take a frame beyond it.
  EXPECT_TRUE(limited.stopped);
  EXPECT_TRUE(limited.take_level().limit_reached);
  std::vector<float> one{0.9f};
  limited.push_frames(std::span<const float>(one), 1);
  EXPECT_EQ(limited.samples.size(), 16'000u);
  EXPECT_EQ(limited.samples.back(), 0.1f);
  // The late 0.9 would show here if frames were still measured after the stop.
  EXPECT_EQ(limited.peak, 0.1f);

  // One frame past the limit in a single buffer is cut off.
  Shared over(16'000, 16'000);
  std::vector<float> longer(16'001, 0.2f);
  over.push_frames(std::span<const float>(longer), 1);
  EXPECT_EQ(over.samples.size(), 16'000u);
  EXPECT_TRUE(over.stopped);

  // At 48 kHz the samples go through the resampler; nothing is stored before a whole window.
  Shared resampled(48'000, kMax);
  std::vector<float> block(480, 0.5f);
  resampled.push_frames(std::span<const float>(block), 1);
  EXPECT_FALSE(resampled.passthrough);
  // The 480 input frames count as taken at once, yet fewer than 480 / 3 = 160 samples are out,
  // because the resampler is still waiting for input.
  EXPECT_EQ(resampled.resampler.input_total, 480u);
  EXPECT_LT(resampled.samples.size(), 160u);
}

// The level is (20 * log10(rms) + 60) / 60, held at 0 from -60 dB down. An rms of 0.1 is -20 dB,
// which gives 40 / 60 = 2/3. Digital silence, whose logarithm is minus infinity, must also read as
// 0.
TEST(TakeLevel, DecibelsFromMinusSixtyToFullScale) {
  struct Case {
    std::string name;
    std::vector<float> frames;
    float want;
  } cases[] = {
      {"full-scale square", {1, -1, 1, -1, 1, -1}, 1.0f},
      {"rms 0.001 (-60 dBFS)", std::vector<float>(100, 0.001f), 0.0f},
      {"rms 0.1 (-20 dBFS)", std::vector<float>(100, -0.1f), 2.0f / 3},
      {"rms 0.5", std::vector<float>(100, 0.5f), static_cast<float>((20 * std::log10(0.5) + 60) / 60)},
      {"digital silence", std::vector<float>(100, 0.0f), 0.0f},
      {"nothing since the last reading", {}, 0.0f},
  };
  for (const auto& c : cases) {
    Shared s(16'000, kMax);
    // For the last case this buffer is empty, so the reading has no samples to average over and
    // must still give 0.
    s.push_frames(std::span<const float>(c.frames), 1);
    EXPECT_NEAR(s.take_level().level, c.want, 1e-5) << c.name;
    // The sum starts again after every reading.
    EXPECT_EQ(s.take_level().level, 0.0f) << c.name;
  }
}

// The text outranks the kind: a busy or not_available error that carries 0x80070005, or says
// access is denied, in either letter case, becomes mic_denied. Otherwise the kind picks a fixed
// message, and only the kind other quotes the audio layer's own text.
TEST(MapAudioError, KindsAndTexts) {
  using audio_input::ErrorKind;
  const std::string denied =
      "Microphone access is blocked. Your system may be blocking it: check that the input isn't muted in your "
      "desktop's sound settings and that your user may use the sound devices";
  struct Case {
    ErrorKind kind;
    std::string text, code, message;
  } cases[] = {
      {ErrorKind::denied, "Unanticipated host error: Permission denied", "mic_denied", denied},
      {ErrorKind::busy, "Unanticipated host error: Device or resource busy", "microphone",
       "Another app is using the microphone exclusively. Close it and try again"},
      {ErrorKind::not_available, "Device unavailable", "no_microphone",
       "The microphone isn't available (unplugged or disabled). Check it in your system's sound settings"},
      {ErrorKind::other, "Invalid sample rate", "microphone", "The microphone couldn't be used: Invalid sample rate"},
      {ErrorKind::busy, "error 0x80070005", "mic_denied", denied},
      {ErrorKind::not_available, "ERROR 0X80070005", "mic_denied", denied},
      {ErrorKind::other, "0x80070005", "mic_denied", denied},
      {ErrorKind::other, "Access is denied.", "mic_denied", denied},
      {ErrorKind::busy, "access DENIED", "mic_denied", denied},
  };
  for (const auto& c : cases) {
    const auto e = dictation::map_audio_error({c.kind, c.text});
    EXPECT_EQ(e.code, c.code) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
  }
}

TEST(FinishedRecording, ChecksInOrder) {
  // 2^-23 is a power of two and so exact as a float. A peak equal to it still counts as silence;
  // the nextafter case, one float higher, passes.
  const float at_floor = std::ldexp(1.0f, -23);
  EXPECT_EQ(at_floor, dictation::kSilencePeak);
  const std::string silent =
      "The microphone only recorded silence. Check the input in Settings > Voice dictation. Your system may be "
      "blocking it: check that the input isn't muted in your desktop's sound settings and that your user may use "
      "the sound devices";
  const std::string too_short = "Nothing was recorded. Hold the key a little longer";
  struct Case {
    std::size_t samples;
    std::optional<std::string> error;
    float peak;
    std::string code, message;
  } cases[] = {
      {0, "The microphone couldn't be used: the audio stream stopped", 0, "microphone",
       "The microphone couldn't be used: the audio stream stopped"},
      {0, std::nullopt, 0.5f, "too_short", too_short},
      {1, "lost", 0.5f, "too_short", too_short},
      {4'799, std::nullopt, 0.5f, "too_short", too_short},
      {4'800, std::nullopt, at_floor, "silent", silent},
      {4'800, std::nullopt, 0.0f, "silent", silent},
      {4'800, std::nullopt, std::nextafter(at_floor, 1.0f), "", ""},
      {4'800, "an error while there was sound", 0.5f, "", ""},
  };
  for (const auto& c : cases) {
    const auto e = dictation::check_recording(c.samples, c.error, c.peak);
    EXPECT_EQ(e ? e->code : "", c.code) << c.samples << " " << c.peak;
    EXPECT_EQ(e ? e->message : "", c.message) << c.samples << " " << c.peak;
  }
}

TEST(DictationValues, LimitAndLanguage) {
  // No value means 300, and given values are held between 1 and 300. The largest 32-bit value must
  // come out as 300 too, not wrap to something negative and end at 1.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> limits[] = {
      {std::nullopt, 300}, {0, 1}, {1, 1}, {299, 299}, {300, 300}, {301, 300}, {1'000, 300}, {4'294'967'295u, 300}};
  for (const auto& [in, want] : limits) EXPECT_EQ(dictation::start_limit(in), want) << (in ? std::to_string(*in) : "null");
  // Only the exact lowercase "auto" is dropped here, after trimming. "AUTO" passes through, and
  // cloud::base_language drops it in any letter case.
  const std::pair<std::optional<std::string>, std::optional<std::string>> languages[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {" \t", std::nullopt}, {"auto", std::nullopt},
      {" auto ", std::nullopt},     {"AUTO", "AUTO"},          {" en-US ", "en-US"}};
  for (const auto& [in, want] : languages) EXPECT_EQ(dictation::request_language(in), want) << in.value_or("<none>");
}

TEST(DictationRecords, RequestFormsAndRecordKeys) {
  // In an object the fields go by name: a null model counts as absent, and the unknown key "other"
  // is passed over.
  auto object = dictation::read_request(json::parse(
      R"({"engine":"openai","model":null,"language":"en","prompt":"p","terms":["a"],"apiKey":"k","other":5})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->engine, "openai");
  EXPECT_FALSE(object->model);
  EXPECT_EQ(object->language, "en");
  EXPECT_EQ(object->terms, std::vector<std::string>{"a"});
  EXPECT_EQ(object->api_key, "k");

  // In an array the fields go by position: engine, model, language, prompt, terms, key.
  auto array = dictation::read_request(json::parse(R"(["gemini","m",null,null,null,"key"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->engine, "gemini");
  EXPECT_EQ(array->model, "m");
  EXPECT_FALSE(array->terms);
  EXPECT_EQ(array->api_key, "key");

  // The texts are compared whole, so a change of wording fails here. Arrays must have exactly six
  // entries, and one that is too short gets a different text from one that is too long.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"model":"m"})", "missing field `engine`"},
      {R"({"engine":null})", "invalid type: null, expected a string"},
      {R"({"engine":"xai","terms":"ssh"})", "invalid type: string \"ssh\", expected a sequence"},
      {R"(["xai"])", "invalid length 1, expected struct TranscribeRequest with 6 elements"},
      {R"(["xai",null,null,null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"("openai")", "invalid type: string \"openai\", expected struct TranscribeRequest"},
  };
  for (const auto& [in, want] : refused) {
    auto r = dictation::read_request(json::parse(in));
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), want) << in;
  }

  // Keys must keep this order. Sorted, as a plain nlohmann::json does it, durationMs would come
  // before text and the strings would differ.
  EXPECT_EQ(dictation::to_json(dictation::TranscribeResult{"hi", 300'000}).dump(), R"({"text":"hi","durationMs":300000})");
  EXPECT_EQ(dictation::to_json(dictation::StartInfo{"default", 300}).dump(), R"({"deviceName":"default","maxSeconds":300})");
  EXPECT_EQ(dictation::to_json(dictation::InputDevice{"ALSA:default", "default", true}).dump(),
            R"({"id":"ALSA:default","name":"default","isDefault":true})");
  // 0.5 is exact in binary, so its text is the same whether it is written as a float or a double.
  EXPECT_EQ(dictation::to_json(dictation::LevelEvent{0.5f, 66, false}).dump(),
            R"({"level":0.5,"elapsedMs":66,"limitReached":false})");
  EXPECT_EQ(dictation::to_json(dictation::DictationError{"silent", "x"}).dump(), R"({"code":"silent","message":"x"})");
}

}  // namespace
