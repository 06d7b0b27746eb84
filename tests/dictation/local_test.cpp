// The local engine on a whisper model the test writes itself, in the layout whisper.cpp's loader
// reads: one encoder and one decoder layer with states of 64, an audio context of 150 frames (the
// first three seconds: the decoding stays short), an English-only vocabulary of the 256 single
// bytes and " hello". Its decoder's last layer norm gives the same vector whatever
// comes in, so the logits are fixed: the end token first and " hello" second. The first step
// bans the end token, so the real decoder says "hello" and stops.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <random>
#include <thread>

#include "dictation/local.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace local = dictation::local;

namespace {

constexpr int kVocab = 51'864, kAudioCtx = 150, kState = 64, kTextCtx = 448, kMels = 80, kFft = 201;
constexpr int kEndToken = 50'256, kHello = 256;

// Truncated to half precision; the weights here are far from its limits.
std::uint16_t half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  const int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  if (exponent <= 0) return sign;
  if (exponent >= 31) return sign | 0x7c00;
  return static_cast<std::uint16_t>(sign | (exponent << 10) | ((x & 0x7fffff) >> 13));
}

class Writer {
 public:
  void i32(std::int32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void raw(std::string_view s) { bytes_.append(s); }
  // One tensor: its extents as ggml counts them (fastest first), values from `fill`. Matrices
  // are f16 as in whisper's own files, vectors and position tables f32.
  void tensor(const std::string& name, std::vector<int> ne, const std::function<float(std::size_t)>& fill) {
    const bool f16 = name.ends_with(".weight") && ne.size() > 1;
    i32(static_cast<int>(ne.size()));
    i32(static_cast<int>(name.size()));
    i32(f16 ? 1 : 0);
    std::size_t n = 1;
    for (int e : ne) {
      i32(e);
      n *= static_cast<std::size_t>(e);
    }
    raw(name);
    for (std::size_t i = 0; i < n; ++i) {
      if (!f16) {
        f32(fill(i));
        continue;
      }
      const std::uint16_t h = half(fill(i));
      bytes_.append(reinterpret_cast<const char*>(&h), 2);
    }
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

std::string tiny_model() {
  std::mt19937 gen(105);
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  const auto random = [&](std::size_t) { return small(gen); };
  const auto ones = [](std::size_t) { return 1.0f; };
  const auto zeros = [](std::size_t) { return 0.0f; };
  Writer w;
  w.i32(0x67676d6c);
  for (int v : {kVocab, kAudioCtx, kState, 1, 1, kTextCtx, kState, 1, 1, kMels, 1}) w.i32(v);
  w.i32(kMels);
  w.i32(kFft);
  for (int i = 0; i < kMels * kFft; ++i) w.f32(i % 7 == 0 ? 0.01f : 0.0f);
  w.i32(257);
  for (int i = 0; i < 256; ++i) {
    w.i32(1);
    w.raw(std::string(1, static_cast<char>(i)));
  }
  w.i32(6);
  w.raw(" hello");

  // The layers both stacks share, then the decoder's cross-attention.
  const auto block = [&](const std::string& p, bool cross) {
    const std::pair<std::string, std::vector<int>> attn[] = {
        {"attn.query.weight", {kState, kState}}, {"attn.query.bias", {kState}}, {"attn.key.weight", {kState, kState}},
        {"attn.value.weight", {kState, kState}}, {"attn.value.bias", {kState}}, {"attn.out.weight", {kState, kState}},
        {"attn.out.bias", {kState}}};
    w.tensor(p + "mlp_ln.weight", {kState}, ones);
    w.tensor(p + "mlp_ln.bias", {kState}, zeros);
    w.tensor(p + "mlp.0.weight", {kState, 4 * kState}, random);
    w.tensor(p + "mlp.0.bias", {4 * kState}, zeros);
    w.tensor(p + "mlp.2.weight", {4 * kState, kState}, random);
    w.tensor(p + "mlp.2.bias", {kState}, zeros);
    w.tensor(p + "attn_ln.weight", {kState}, ones);
    w.tensor(p + "attn_ln.bias", {kState}, zeros);
    for (const auto& [name, ne] : attn) w.tensor(p + name, ne, random);
    if (!cross) return;
    w.tensor(p + "cross_attn_ln.weight", {kState}, ones);
    w.tensor(p + "cross_attn_ln.bias", {kState}, zeros);
    for (const auto& [name, ne] : attn) w.tensor(p + "cross_" + name, ne, random);
  };
  w.tensor("encoder.positional_embedding", {kState, kAudioCtx}, random);
  w.tensor("encoder.conv1.weight", {3, kMels, kState}, random);
  w.tensor("encoder.conv1.bias", {1, kState}, zeros);
  w.tensor("encoder.conv2.weight", {3, kState, kState}, random);
  w.tensor("encoder.conv2.bias", {1, kState}, zeros);
  w.tensor("encoder.ln_post.weight", {kState}, ones);
  w.tensor("encoder.ln_post.bias", {kState}, zeros);
  block("encoder.blocks.0.", false);
  w.tensor("decoder.positional_embedding", {kState, kTextCtx}, random);
  // Row t is token t's embedding; only its first value counts against the bias below.
  w.tensor("decoder.token_embedding.weight", {kState, kVocab}, [](std::size_t i) {
    if (i % kState != 0) return 0.0f;
    const std::size_t token = i / kState;
    return token == kEndToken ? 40.0f : token == kHello ? 30.0f : 0.0f;
  });
  w.tensor("decoder.ln.weight", {kState}, zeros);
  w.tensor("decoder.ln.bias", {kState}, [](std::size_t i) { return i == 0 ? 1.0f : 0.0f; });
  block("decoder.blocks.0.", true);
  return w.take();
}

// 0.5 seconds of a quiet tone.
std::vector<float> speech() {
  std::vector<float> s(8'000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.1f * static_cast<float>(std::sin(i * 0.05));
  return s;
}

class LocalEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!local::available()) GTEST_SKIP() << "this build has no local engine";
    dir_ = testsupport::scratch_dir("local-engine");
    model_ = dir_ / "ggml-base.en.bin";
    peers::write_file(model_, tiny_model());
    local::set_clock([this] { return t_; });
  }
  void TearDown() override {
    local::release(true);
    local::set_clock(nullptr);
    local::set_cpu_check(nullptr);
  }
  std::expected<std::string, dictation::DictationError> run(const fs::path& model) {
    return local::transcribe(model, speech(), true, std::nullopt, "");
  }

  fs::path dir_, model_;
  std::chrono::steady_clock::time_point t_{std::chrono::hours(1)};
};

TEST_F(LocalEngine, DecodesAndLoadsOncePerModel) {
  const std::uint64_t before = local::loads();
  auto text = run(model_);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello");
  EXPECT_EQ(local::loads(), before + 1);
  ASSERT_TRUE(run(model_));
  EXPECT_EQ(local::loads(), before + 1) << "the loaded model is used again";

  const fs::path other = dir_ / "ggml-base.bin";
  fs::copy_file(model_, other);
  ASSERT_TRUE(run(other));
  EXPECT_EQ(local::loads(), before + 2) << "a switch loads again";
  EXPECT_EQ(local::loaded(), other);
}

TEST_F(LocalEngine, UnloadsWhenIdleDeletedOrAsked) {
  ASSERT_TRUE(run(model_));
  // Idle since the last use: kept at 299 seconds, gone at 300. Another file's deletion keeps it.
  t_ += std::chrono::seconds(299);
  local::release(false);
  local::release_path(dir_ / "ggml-base.bin");
  EXPECT_EQ(local::loaded(), model_);
  t_ += std::chrono::seconds(1);
  local::release(false);
  EXPECT_EQ(local::loaded(), std::nullopt);

  ASSERT_TRUE(run(model_));
  local::release_path(model_);
  EXPECT_EQ(local::loaded(), std::nullopt);
  ASSERT_TRUE(run(model_));
  local::release(true);
  EXPECT_EQ(local::loaded(), std::nullopt);
}

TEST_F(LocalEngine, RefusesAnOldProcessorAndFilesItCannotLoad) {
  ASSERT_TRUE(run(model_));
  const std::uint64_t loads = local::loads();
  local::set_cpu_check([] { return false; });
  auto old = run(dir_ / "never-read.bin");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().code, "cpu");
  EXPECT_EQ(old.error().message, "This processor lacks the AVX2 instructions the local engine needs. Choose a cloud engine in Settings");
  local::set_cpu_check(nullptr);

  const std::string whole = peers::read_file(model_);
  peers::write_file(dir_ / "cut.bin", whole.substr(0, whole.size() / 2));
  peers::write_file(dir_ / "noise.bin", std::string(4096, 'x'));
  for (const fs::path& bad : {dir_ / "cut.bin", dir_ / "noise.bin", dir_ / "missing.bin"}) {
    auto r = run(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "model") << bad;
    const std::string& m = r.error().message;
    EXPECT_TRUE(m.starts_with("Couldn't load the speech model (")) << m;
    EXPECT_TRUE(m.ends_with("). Delete it in Settings and download it again")) << m;
    EXPECT_GT(m.size(), std::string("Couldn't load the speech model (). Delete it in Settings and download it again").size()) << m;
    EXPECT_EQ(local::loaded(), std::nullopt) << "nothing stays loaded after a failed load";
  }
  EXPECT_EQ(local::loads(), loads);
}

TEST(LocalText, CleaningPaddingAndParameters) {
  const std::pair<std::string, std::string> cases[] = {
      {" [BLANK_AUDIO]  hello (laughs) world ", "hello world"},
      {"a [b (c] d) e", "a d) e"},
      {"x ] y", "x ] y"},
      {"(music)", ""},
      {" one\ttwo\n three ", "one two three"},
      {"[[nested] still] out", "out"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(local::clean(in), want) << in;

  std::vector<float> half(8'000, 0.5f);
  local::pad(half);
  ASSERT_EQ(half.size(), 17'600u);
  EXPECT_EQ(half[7'999], 0.5f);
  EXPECT_EQ(half[8'000], 0.0f);
  std::vector<float> long_one(20'000, 0.5f);
  local::pad(long_one);
  EXPECT_EQ(long_one.size(), 20'000u);

  EXPECT_EQ(local::language_for(true, "de"), "en");
  EXPECT_EQ(local::language_for(false, "de"), "de");
  EXPECT_EQ(local::language_for(false, std::nullopt), "auto");
  EXPECT_GE(local::threads(), 1);
  EXPECT_LE(local::threads(), 8);
  // A thread allowed one processor (taskset, a container's limit) runs whisper on one thread.
  int confined = 0;
  std::thread([&] {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    CPU_ZERO(&allowed);
    CPU_SET(first, &allowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    confined = local::threads();
  }).join();
  EXPECT_EQ(confined, 1);
}

}  // namespace
