// The prompt bridge: questions become events, answers come back by request id, unanswered
// questions end with their "-closed" event.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>

#include "ssh/hostkey.hpp"
#include "registry/state.hpp"
#include "sshclient/error.hpp"

namespace asio = boost::asio;
using namespace sshclient::connect;
// The payloads as they go out: their keys in the order of their form.
using ojson = nlohmann::ordered_json;

namespace {

// Lists the keys in the order they were inserted, which ordered_json keeps; the plain json type
// would sort them and hide a change of order.
std::vector<std::string> keys_of(const ojson& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Collects what the prompts send out. Events arrive on pool threads while the test thread waits,
// so the list is touched only under the mutex. The function from emit() holds a pointer to this
// object, which must outlive the prompt object using it.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, ojson>> seen;
  hostkey::Emit emit() {
    return [this](std::string_view n, const ojson& p) {
      std::lock_guard lk(m);
      seen.emplace_back(std::string(n), p);
      cv.notify_all();
    };
  }
  // Waits for the event at a position counted from 0 over the whole test, and leaves it in the
  // list. After 10 seconds it returns an empty pair, so a missing event fails a comparison instead
  // of hanging the run.
  std::pair<std::string, ojson> wait(size_t index) {
    std::unique_lock lk(m);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.size() > index; });
    return seen.size() > index ? seen[index] : std::pair<std::string, ojson>{};
  }
  size_t count() {
    std::lock_guard lk(m);
    return seen.size();
  }
};

HostKeyInfo info() {
  return HostKeyInfo{"web", 2222, "ssh-ed25519", "SHA256:abc", "new", "/h/.ssh/known_hosts", std::nullopt, {}};
}

}  // namespace

TEST(HostKeyPrompts, AnsweredQuestionsExpiredIdsAndClosedEvents) {
  asio::thread_pool pool(2);
  AppState state;
  Events ev;
  // Both limits are cut to 300 ms, so the unanswered question below runs out quickly.
  auto ui = std::make_shared<hostkey::AppHostKeyUi>(ev.emit(), state, "s1", std::chrono::milliseconds(300),
                                                    std::chrono::milliseconds(300));
  // Starts the question on the pool and returns at once. The test thread stays free to answer it,
  // and get() on the future then waits for the outcome.
  auto ask = [&](shell::CancellationToken tok = {}) {
    return asio::co_spawn(pool, ui->confirm_new(info(), tok), asio::use_future);
  };

  // Answered: true, no closed event, the id expires.
  auto f1 = ask();
  auto [name, payload] = ev.wait(0);
  EXPECT_EQ(name, "ssh-host-key-prompt");
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"requestId", "sessionId", "host", "port", "keyType", "fingerprint",
                                                        "status", "knownHostsPath", "line", "knownTypes"}));
  EXPECT_EQ(payload["sessionId"], "s1");
  EXPECT_EQ(payload["status"], "new");
  EXPECT_TRUE(payload.contains("line") && payload["line"].is_null());
  EXPECT_EQ(payload["knownTypes"], ojson::array());
  const std::string id = payload["requestId"];
  // The id has the form of a random UUID: 36 characters with hyphens, where the one at index 14
  // opens the third group and gives the version, 4.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  ASSERT_TRUE(hostkey::respond_host_key(state, id, true));
  EXPECT_TRUE(f1.get());
  // An id works once: the first answer used it up, so the same call now gets the error for expired
  // questions.
  EXPECT_EQ(hostkey::respond_host_key(state, id, true).error(), hostkey::kHostKeyExpired);

  // Unanswered: false after the limit, then the closed event; a late answer is refused.
  auto f2 = ask();
  auto id2 = ev.wait(1).second["requestId"].get<std::string>();
  EXPECT_FALSE(f2.get());
  auto closed = ev.wait(2);
  EXPECT_EQ(closed.first, "ssh-host-key-prompt-closed");
  EXPECT_EQ(closed.second, ojson({{"requestId", id2}}));
  EXPECT_EQ(hostkey::respond_host_key(state, id2, true).error(), hostkey::kHostKeyExpired);

  // Cancelled while open (the session closed): false and the closed event at once.
  shell::CancellationToken tok;
  auto f3 = ask(tok);
  auto id3 = ev.wait(3).second["requestId"].get<std::string>();
  tok.cancel();
  EXPECT_FALSE(f3.get());
  EXPECT_EQ(ev.wait(4).second["requestId"], id3);

  // A changed key is only reported: its id was never registered.
  auto changed = info();
  changed.status = "changed";
  changed.line = 3;
  ui->notify_changed(changed);
  auto c = ev.wait(5);
  EXPECT_EQ(c.second["line"], 3);
  // Answering the reported id gives the same error as an expired one, so the page needs no case of
  // its own for it.
  EXPECT_EQ(hostkey::respond_host_key(state, c.second["requestId"], false).error(), hostkey::kHostKeyExpired);
  // Three questions, two closed events and one report make six. A closed event for the answered
  // question would have shifted the positions used above.
  EXPECT_EQ(ev.count(), 6u);
}

TEST(HostKeyPrompts, SignInQuestions) {
  asio::thread_pool pool(2);
  AppState state;
  Events ev;
  auto ui = std::make_shared<hostkey::AppHostKeyUi>(ev.emit(), state, "s2", std::chrono::milliseconds(300),
                                                    std::chrono::milliseconds(300));
  // The untidy input shows what is cleaned before sending. Name and instructions are trimmed, and
  // the empty note is dropped. "Note: the saved key was refused" loses its prefix and gains a
  // capital and a full stop; "  Already tried x." is only trimmed, as it already ends with one.
  // The field text keeps its trailing space.
  AuthPrompt p{"web", 22, "root", " name ", " do this ", {{"Password: ", false}},
               {"Note: the saved key was refused", "", "  Already tried x."}, "password"};
  auto f = asio::co_spawn(pool, ui->ask_auth(p, {}), asio::use_future);
  auto payload = ev.wait(0).second;
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"requestId", "sessionId", "host", "port", "username", "name",
                                                        "instructions", "fields", "kind", "notes"}));
  EXPECT_EQ(payload["name"], "name");
  EXPECT_EQ(payload["instructions"], "do this");
  EXPECT_EQ(payload["fields"], ojson::parse(R"([{"text":"Password: ","echo":false}])"));
  EXPECT_EQ(payload["notes"], ojson::parse(R"(["The saved key was refused.","Already tried x."])"));
  ASSERT_TRUE(auth_prompt::respond_auth_prompt(payload["requestId"], std::vector<std::string>{"pw"}));
  EXPECT_EQ(f.get(), std::vector<std::string>{"pw"});

  // null answers: cancelled, and no closed event.
  auto g = asio::co_spawn(pool, ui->ask_auth(p, {}), asio::use_future);
  auto id = ev.wait(1).second["requestId"].get<std::string>();
  ASSERT_TRUE(auth_prompt::respond_auth_prompt(id, std::nullopt));
  // No value at all, which keeps a cancelled sign-in apart from one answered with an empty
  // password.
  EXPECT_FALSE(g.get());
  EXPECT_EQ(auth_prompt::respond_auth_prompt(id, std::nullopt).error(), auth_prompt::kAuthExpired);

  // Left unanswered until the 300 ms limit. Its closed event is expected at position 3, right
  // after the three questions at 0 to 2, which also shows that neither the answered nor the
  // cancelled one sent any.
  auto h = asio::co_spawn(pool, ui->ask_auth(p, {}), asio::use_future);
  ev.wait(2);
  EXPECT_FALSE(h.get());
  EXPECT_EQ(ev.wait(3).first, "ssh-auth-prompt-closed");
}

TEST(ConnectErrors, CodesAndJson) {
  using sshclient::ConnectError;
  using sshclient::ErrorCode;
  namespace se = boost::system::errc;
  // Several system errors share one code: a reset, a broken pipe and an end of stream all mean a
  // lost network, and an unavailable address counts as an unreachable host. An error with no code
  // of its own, such as permission denied, becomes other.
  struct Case {
    boost::system::error_code ec;
    ErrorCode want;
  } cases[] = {
      {se::make_error_code(se::connection_refused), ErrorCode::refused},
      {se::make_error_code(se::timed_out), ErrorCode::timeout},
      {se::make_error_code(se::permission_denied), ErrorCode::other},
      {se::make_error_code(se::connection_reset), ErrorCode::network_lost},
      {se::make_error_code(se::broken_pipe), ErrorCode::network_lost},
      {se::make_error_code(se::host_unreachable), ErrorCode::host_unreachable},
      {se::make_error_code(se::address_not_available), ErrorCode::host_unreachable},
      {boost::asio::error::eof, ErrorCode::network_lost},
  };
  for (const auto& c : cases) EXPECT_EQ(sshclient::from_io_error(c.ec), c.want) << c.ec.message();
  // An error made from a text alone gets the code other. The dump is compared as text, so the
  // names and order of the two members are fixed too.
  EXPECT_EQ(ConnectError("plain").to_json().dump(), R"({"code":"other","message":"plain"})");
  EXPECT_EQ(ConnectError(ErrorCode::host_key_changed, "m").to_json()["code"], "host_key_changed");
  EXPECT_EQ(ConnectError(ErrorCode::dns, "Couldn't resolve x").text(), "Couldn't resolve x");
}
