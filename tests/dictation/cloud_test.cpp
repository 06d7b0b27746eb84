// Cloud transcription: the three request layouts byte for byte, the answers and statuses as each
// provider documents them, and the client over HTTPS on loopback (tests/peers/https_peer): the
// real host names through a CONNECT proxy, a test CA through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "dictation/cloud.hpp"
#include "dictation/speech_peers.hpp"
#include "peers/https_peer.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace cloud = dictation::cloud;
using cloud::Provider;
using nlohmann::json;

namespace {

// The request builders treat the audio as plain bytes. The line break followed by "--" looks like
// the start of a form delimiter, but without the boundary behind it it is content and must go out
// unchanged.
const std::string kWav = "RIFF-not-really-WAVE\r\n--bytes";

// One form part as it goes over the wire: delimiter, header, an empty line, the value. The last
// CRLF belongs to the next delimiter, not to the value.
std::string text_field(const std::string& b, const std::string& name, const std::string& value) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// The audio part differs from a text field by its file name and its own content type. In the
// expected bodies it comes after the text fields.
std::string file_field(const std::string& b) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
         kWav + "\r\n";
}
// The two dashes after the boundary close the form; without them a reader would wait for another
// part.
std::string end(const std::string& b) { return "--" + b + "--\r\n"; }

// Sorted by name for comparing whole sets. This loses the order and the sensitive flag, which the
// tests check on the list itself, and a repeated name would keep its last value.
std::map<std::string, std::string> headers_of(const cloud::Prepared& p) {
  std::map<std::string, std::string> out;
  for (const auto& h : p.headers) out[h.name] = h.value;
  return out;
}

cloud::Options options(std::optional<std::string> language, std::string prompt = {}, std::vector<std::string> terms = {}) {
  cloud::Options o;
  o.language = std::move(language);
  o.prompt = std::move(prompt);
  o.terms = std::move(terms);
  return o;
}

// The language is trimmed, cut at the first hyphen or underscore and lowercased: "PT_br" gives
// "pt", "zh-Hant-TW" gives "zh". Blank text and "auto" in any letter case give no language, which
// leaves the choice to the provider.
TEST(CloudRequests, BaseLanguageAndBoundary) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"en-US", "en"}, {"PT_br", "pt"}, {" de ", "de"}, {"AUTO", std::nullopt}, {"Auto", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt}, {std::nullopt, std::nullopt}, {"zh-Hant-TW", "zh"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(cloud::base_language(in), want) << in.value_or("<none>");

  // 12 + 1 + 3 + 1 + 15 = 32 hex digits: a version 4 UUID without its hyphens, with the fixed 4
  // and the variant digit in their places.
  const std::regex form("quenvel-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  const std::string a = cloud::new_boundary(), b = cloud::new_boundary();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  // The boundary has to be new for each request.
  EXPECT_NE(a, b);
}

TEST(CloudRequests, OpenAiFormFieldByField) {
  // The builders take the boundary as a parameter, so the whole body can be compared byte for byte
  // with a fixed one.
  const std::string b = "quenvel-0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    cloud::Options o;
    std::string body;
  } cases[] = {
      {"language and prompt", options("en-US", "  ssh, git.  ", {"ignored"}),
       text_field(b, "model", "gpt-4o-transcribe") + text_field(b, "language", "en") + text_field(b, "prompt", "ssh, git.") +
           text_field(b, "response_format", "json") + file_field(b) + end(b)},
      {"automatic language, blank prompt", options("AUTO", " \t "),
       text_field(b, "model", "gpt-4o-transcribe") + text_field(b, "response_format", "json") + file_field(b) + end(b)},
  };
  // The prompt is trimmed, and a blank one leaves its field out instead of sending it empty. The
  // terms have no place in this layout, so "ignored" must not turn up in the body.
  for (const auto& c : cases) {
    const auto p = cloud::openai_request(kWav, "gpt-4o-transcribe", "sk-test", c.o, b);
    EXPECT_EQ(p.url, "https://api.openai.com/v1/audio/transcriptions") << c.name;
    EXPECT_EQ(headers_of(p), (std::map<std::string, std::string>{{"Authorization", "Bearer sk-test"},
                                                                  {"Content-Type", "multipart/form-data; boundary=" + b}}));
    // The header with the key comes first and carries the sensitive flag. It is read from the list
    // because headers_of drops the flag.
    EXPECT_TRUE(p.headers.at(0).sensitive);
    EXPECT_EQ(p.body, c.body) << c.name;
  }
}

// This layout sends the terms, one keyterm field each, and never the prompt. The format field goes
// out only together with a language, so the cases without one must not have it.
TEST(CloudRequests, XaiFormWithKeyterms) {
  const std::string b = "quenvel-ffffffffffffffffffffffffffffffff";
  // One term on each side of the length limit: 50 characters are kept and 51 are dropped, not cut
  // short.
  const std::string fifty(50, 'x'), fifty_one(51, 'y');
  std::vector<std::string> many;
  for (int i = 0; i < 105; ++i) many.push_back("t" + std::to_string(i));
  std::string hundred;
  // Of the 105 terms only t0 to t99 are sent; the last five are left out without an error.
  for (int i = 0; i < 100; ++i) hundred += text_field(b, "keyterm", "t" + std::to_string(i));
  struct Case {
    std::string name;
    cloud::Options o;
    std::string body;
  } cases[] = {
      {"terms trimmed, empty and long ones skipped", options(std::nullopt, "not sent", {"  ssh  ", "", fifty_one, "git", fifty}),
       text_field(b, "model", "grok-stt") + text_field(b, "keyterm", "ssh") + text_field(b, "keyterm", "git") +
           text_field(b, "keyterm", fifty) + file_field(b) + end(b)},
      {"a language asks for formatting", options("PT_br"),
       text_field(b, "model", "grok-stt") + text_field(b, "language", "pt") + text_field(b, "format", "true") +
           file_field(b) + end(b)},
      {"at most a hundred terms", options(std::nullopt, "", many), text_field(b, "model", "grok-stt") + hundred + file_field(b) + end(b)},
  };
  for (const auto& c : cases) {
    const auto p = cloud::xai_request(kWav, "grok-stt", "xai-key", c.o, b);
    EXPECT_EQ(p.url, "https://api.x.ai/v1/stt");
    // at() throws if the header is missing, so the test then fails here instead of comparing an
    // empty string.
    EXPECT_EQ(headers_of(p).at("Authorization"), "Bearer xai-key");
    EXPECT_EQ(p.body, c.body) << c.name;
  }
}

TEST(CloudRequests, GeminiJsonWithSortedKeysAndEncodedModel) {
  const std::string base =
      "Transcribe the speech in this audio verbatim. Reply with the transcription only: no introduction, labels, "
      "quotation marks or commentary. If nobody speaks, reply with nothing.";
  std::vector<std::string> seventy;
  std::string sixty;
  for (int i = 0; i < 70; ++i) seventy.push_back("n" + std::to_string(i));
  // The first 60 of the 70 names, joined as "n0, n1, ..." with no comma in front of the first.
  for (int i = 0; i < 60; ++i) sixty += (i ? ", n" : "n") + std::to_string(i);
  const std::pair<cloud::Options, std::string> instructions[] = {
      {options(std::nullopt), base},
      {options("AUTO"), base},
      {options(std::nullopt, "not sent", {"docker", " "}), base + " It may contain these names and commands, spelled like this: docker."},
      {options("en-US", "", {" kubectl ", "ssh"}),
       base + " The speech is in the language with code \"en\". It may contain these names and commands, spelled like this: kubectl, ssh."},
      {options(std::nullopt, "", seventy), base + " It may contain these names and commands, spelled like this: " + sixty + "."},
  };
  // The language and the names each add a sentence only when something is left after trimming: the
  // term " " adds nothing, and "AUTO" gives the same text as no language. The prompt is not passed
  // in at all.
  for (const auto& [o, want] : instructions) EXPECT_EQ(cloud::gemini_instruction(o.language, o.terms), want);

  // The model name becomes part of the URL path. Its slash and space are encoded as %2F and %20,
  // so it stays a single path segment, while the colon before generateContent is added afterwards
  // and stays plain.
  const auto p = cloud::gemini_request("WAVDATA", "gemini-3.8-flash/x y", "AIza-key", options("en"));
  EXPECT_EQ(p.url, "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.8-flash%2Fx%20y:generateContent");
  EXPECT_EQ(headers_of(p), (std::map<std::string, std::string>{{"x-goog-api-key", "AIza-key"}, {"Content-Type", "application/json"}}));
  // The key travels in this header and not in the URL.
  EXPECT_TRUE(p.headers.at(0).sensitive);
  // Keys are in alphabetical order at each level, such as data before mime_type and parts before
  // role. The audio goes in as base64: the 7 bytes of WAVDATA are two groups of three and one byte
  // over, so the text ends in two equals signs.
  EXPECT_EQ(p.body, R"({"contents":[{"parts":[{"text":")" + base +
                        R"( The speech is in the language with code \"en\"."},{"inline_data":{"data":"V0FWREFUQQ==","mime_type":"audio/wav"}}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingLevel":"low"}}})");
}

// OpenAI and Grok answers need a string under "text", returned with its spaces as they are. For
// Gemini the text parts of the first candidate are joined, passing over thoughts and parts without
// text. A candidate with nothing left to join is an empty transcript and a success. Without any
// candidate it is an error, which names the block reason if that is a string.
TEST(CloudAnswers, ParseResponse) {
  struct Case {
    Provider p;
    std::string body;
    bool ok;
    std::string want;
  } cases[] = {
      {Provider::openai, R"({"text":" List the files. "})", true, " List the files. "},
      {Provider::xai, R"({"text":"hi","language":"en"})", true, "hi"},
      {Provider::openai, R"({"text":5})", false, "OpenAI sent no transcript"},
      {Provider::xai, R"([])", false, "Grok sent no transcript"},
      {Provider::openai, "<html>", false, "OpenAI sent a response that couldn't be read"},
      {Provider::gemini, "", false, "Gemini sent a response that couldn't be read"},
      {Provider::gemini, R"({"candidates":[{"content":{"parts":[{"text":"List "},{"text":"x","thought":true},{"inline_data":{}},{"text":"the files."}]}},{"content":{"parts":[{"text":"second"}]}}]})",
       true, "List the files."},
      {Provider::gemini, R"({"candidates":[{"content":{"parts":[{"text":"thinking…","thought":true}]}}]})", true, ""},
      {Provider::gemini, R"({"candidates":[{"finishReason":"STOP"}]})", true, ""},
      {Provider::gemini, R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})", false, "Gemini declined the audio (SAFETY)"},
      {Provider::gemini, R"({"promptFeedback":{"blockReason":"SAFETY"}})", false, "Gemini declined the audio (SAFETY)"},
      {Provider::gemini, R"({"candidates":{},"promptFeedback":{"blockReason":7}})", false, "Gemini sent no transcript"},
      {Provider::gemini, R"({})", false, "Gemini sent no transcript"},
  };
  for (const auto& c : cases) {
    const auto r = cloud::parse_response(c.p, c.body);
    // The next line picks the value or the error by c.ok, so the two must agree before it runs.
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.body;
  }
}

// For 401, 403, 413, 429 and the 5xx statuses the text is fixed and the body is not quoted. Other
// statuses add the provider's own words: a string under "error", else error.message, else the
// outer "message". If none of them is a string, as with HTML or a number, the sentence ends after
// the status.
TEST(CloudAnswers, StatusErrors) {
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "é";
  // The quoted text is cut after 200 characters, not bytes: é takes two bytes in UTF-8, so a cut
  // at 200 bytes would leave only 100 of them.
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "é";
  struct Case {
    Provider p;
    long status;
    std::string body, code, message;
  } cases[] = {
      {Provider::openai, 403, R"({"error":{"message":"bad"}})", "unauthorized",
       "OpenAI rejected the API key (403). Check the key in Viruz settings"},
      {Provider::gemini, 401, "", "unauthorized", "Gemini rejected the API key (401). Check the key in Viruz settings"},
      {Provider::xai, 413, "", "too_large", "The recording is too long for Grok. Try a shorter one"},
      {Provider::openai, 429, R"({"error":{"message":"quota"}})", "rate_limited",
       "OpenAI is rate limiting requests or the quota is used up (429). Wait a moment or check your plan"},
      {Provider::gemini, 500, R"({"error":{"message":"boom"}})", "provider", "Gemini had a problem (500). Try again"},
      {Provider::xai, 599, "", "provider", "Grok had a problem (599). Try again"},
      {Provider::xai, 400, R"({"error":"nope"})", "provider", "Grok couldn't transcribe the audio (400): nope"},
      {Provider::xai, 400, "<html><body>Bad Request</body></html>", "provider", "Grok couldn't transcribe the audio (400)"},
      {Provider::openai, 400, R"({"error":{"code":5},"message":"from message"})", "provider",
       "OpenAI couldn't transcribe the audio (400): from message"},
      {Provider::openai, 404, R"({"error":{"message":7},"message":null})", "provider", "OpenAI couldn't transcribe the audio (404)"},
      {Provider::gemini, 400, json{{"error", {{"message", accents}}}}.dump(), "provider",
       "Gemini couldn't transcribe the audio (400): " + two_hundred},
      {Provider::openai, 302, "", "provider", "OpenAI couldn't transcribe the audio (302)"},
  };
  for (const auto& c : cases) {
    const auto e = cloud::status_error(c.p, c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
  }
}

// Gives each test its own folder for the files of its peers. Peers declared in a test body are
// destroyed before TearDown runs, so the folder is not removed while they still use it.
class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratch_dir("speech"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CloudClient, EachProviderOverHttpsAndItsStatuses) {
  testsupport::SpeechPeers peers(dir_ / "peers");
  // This has to be in place before the first transcribe: the proxy and the test CA reach the
  // client through the environment, and without them it would call the real hosts.
  testsupport::Environment env(peers.env());
  struct Case {
    Provider p;
    std::string model, host, target, auth_header, auth_value;
    peers::HttpAnswer answer;
    std::string want;
  } cases[] = {
      {Provider::openai, "gpt-4o-transcribe", "api.openai.com", "/v1/audio/transcriptions", "authorization", "Bearer k-1",
       {200, R"({"text":"List the files."})"}, "List the files."},
      {Provider::xai, "grok-voice-transcribe-2.0", "api.x.ai", "/v1/stt", "authorization", "Bearer k-1",
       {200, R"({"text":"git status","duration":1.2})"}, "git status"},
      {Provider::gemini, "gemini-3.8-flash", "generativelanguage.googleapis.com",
       "/v1beta/models/gemini-3.8-flash:generateContent", "x-goog-api-key", "k-1",
       {200, R"({"candidates":[{"content":{"parts":[{"text":"ls -la"}],"role":"model"}}]})"}, "ls -la"},
  };
  // Language, prompt and terms are all set, so each layout has to pick out the ones it uses.
  const auto o = options("en-US", "ssh", {"git"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The answer must be set before the call that is to receive it.
    peers.answer(c.answer);
    auto text = cloud::transcribe(c.p, kWav, c.model, "k-1", o);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
    const auto seen = peers.https().requests();
    // One request in every round, so neither a retry nor a request from an earlier round may show
    // up.
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.target);
    // The client must name the real provider, although the connection ends at a peer on loopback.
    EXPECT_EQ(r.headers.at("host"), c.host);
    EXPECT_EQ(r.headers.at(c.auth_header), c.auth_value);
    EXPECT_EQ(r.headers.at("user-agent"), "Quenvel/0.2.16");
    // With an Expect header the client could hold back the body until the server agrees to take
    // it.
    EXPECT_EQ(r.headers.count("expect"), 0u);
    // One CONNECT to the provider's name and port 443 shows that the request went through the
    // proxy's tunnel.
    EXPECT_EQ(peers.proxy().hosts(), std::vector<std::string>{c.host + ":443"});
    // The body as the layout builds it, with the boundary the request named.
    const std::string type = r.headers.at("content-type");
    if (c.p == Provider::gemini) {
      EXPECT_EQ(type, "application/json");
      EXPECT_EQ(r.body, cloud::gemini_request(kWav, c.model, "k-1", o).body);
    } else {
      const std::string prefix = "multipart/form-data; boundary=";
      ASSERT_TRUE(type.starts_with(prefix)) << type;
      // The boundary is new for each call and cannot be known beforehand. It is read from the
      // header, and the expected body is then built again with it.
      const std::string boundary = type.substr(prefix.size());
      const auto want = c.p == Provider::openai ? cloud::openai_request(kWav, c.model, "k-1", o, boundary)
                                                : cloud::xai_request(kWav, c.model, "k-1", o, boundary);
      EXPECT_EQ(r.body, want.body);
      EXPECT_EQ(r.headers.at("content-length"), std::to_string(want.body.size()));
    }
  }

  // The same messages as in the status table, this time through the whole client. The last two
  // answers have status 200 and still fail, because their bodies hold no transcript.
  struct Failing {
    Provider p;
    peers::HttpAnswer answer;
    std::string code, message;
  } failing[] = {
      {Provider::xai, {400, R"({"error":"nope"})"}, "provider", "Grok couldn't transcribe the audio (400): nope"},
      {Provider::openai, {401, R"({"error":{"message":"Incorrect API key provided"}})"}, "unauthorized",
       "OpenAI rejected the API key (401). Check the key in Viruz settings"},
      {Provider::gemini, {403, R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}})"}, "unauthorized",
       "Gemini rejected the API key (403). Check the key in Viruz settings"},
      {Provider::openai, {413, "<html>Request Entity Too Large</html>", "text/html"}, "too_large",
       "The recording is too long for OpenAI. Try a shorter one"},
      {Provider::gemini, {429, R"({"error":{"code":429,"message":"Resource has been exhausted"}})"}, "rate_limited",
       "Gemini is rate limiting requests or the quota is used up (429). Wait a moment or check your plan"},
      {Provider::xai, {500, R"({"error":"internal"})"}, "provider", "Grok had a problem (500). Try again"},
      {Provider::openai, {200, R"({"no":"text"})"}, "provider", "OpenAI sent no transcript"},
      {Provider::gemini, {200, R"({"promptFeedback":{"blockReason":"OTHER"}})"}, "provider", "Gemini declined the audio (OTHER)"},
  };
  for (const auto& f : failing) {
    peers.answer(f.answer);
    auto text = cloud::transcribe(f.p, kWav, "m", "k-1", o);
    ASSERT_FALSE(text) << f.message;
    EXPECT_EQ(text.error().code, f.code);
    EXPECT_EQ(text.error().message, f.message);
  }
}

// Three failures share the code "network" and differ in their message: a connection lost during
// the answer, no answer in time, and no connection at all.
TEST_F(CloudClient, FailuresOnTheWayTellWhereTheyHappened) {
  testsupport::SpeechPeers peers(dir_ / "peers");
  testsupport::Environment env(peers.env());
  const auto o = options(std::nullopt);

  // The answer's head, then half its body and the connection closes.
  peers::HttpAnswer cut{200, R"({"candidates":[{"content":{"parts":[{"text":"a long transcript"}]}}]})"};
  // The status 200 has already arrived when the connection closes. The client must notice that the
  // body is incomplete and report the drop, not an unreadable answer.
  cut.cut_body = true;
  peers.answer(cut);
  auto dropped = cloud::transcribe(Provider::gemini, kWav, "m", "k-1", o);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, "network");
  EXPECT_EQ(dropped.error().message, "The connection to Gemini dropped. Try again");

  // A server that reads the request and never answers; the limit shortened through the parameter.
  peers::HttpAnswer silent;
  silent.hang = true;
  peers.answer(silent);
  http_client::Limits short_limits = cloud::speech_limits();
  // Only the total time is shortened, so the test waits about 2 seconds instead of 180 and the
  // other limits stay as the client uses them.
  short_limits.total = std::chrono::seconds(2);
  auto slow = cloud::transcribe(Provider::openai, kWav, "m", "k-1", o, short_limits);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, "network");
  EXPECT_EQ(slow.error().message, "OpenAI took too long to answer. Try again");
  // Read again after the change above: shortening the copy must leave the usual limits as they
  // were.
  EXPECT_EQ(cloud::speech_limits().connect, std::chrono::seconds(15));
  EXPECT_EQ(cloud::speech_limits().total, std::chrono::seconds(180));

  // Nothing listens where the proxy should be: no connection at all.
  const int closed = peers::free_port();
  // Both spellings are replaced, because one left over would still lead to the working proxy of
  // the peers.
  testsupport::Environment refused({"https_proxy=http://127.0.0.1:" + std::to_string(closed),
                       "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(closed)});
  auto unreachable = cloud::transcribe(Provider::xai, kWav, "m", "k-1", o);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "network");
  // A refused proxy connection reads to the user like a missing network, since no request ever
  // reached the provider.
  EXPECT_EQ(unreachable.error().message, "Couldn't reach Grok. Check your internet connection");
}

}  // namespace
