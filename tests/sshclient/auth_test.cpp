// Sign-in order against real OpenSSH servers on loopback: partial success, PAM
// keyboard-interactive, a real ssh-agent, default keys, typed passwords, and the messages.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/auth.hpp"
#include "sshclient/known_hosts.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace sshclient;
using namespace sshclient::connect;
using Kind = AuthMethodUsed::Kind;

namespace {

// Answers every question from a list; records what it was asked.
struct ScriptedUi : HostKeyUi {
  // Guards asked and answers, since ask_auth runs on a pool thread. The tests touch both lists
  // without the lock, which holds only because they do so before run() starts or after it has
  // returned.
  std::mutex m;
  std::vector<AuthPrompt> asked;
  // Used up from the front, one entry per question, so a test must fill it again before each run()
  // that should be answered.
  std::vector<AuthAnswer> answers;
  asio::awaitable<bool> confirm_new(HostKeyInfo, shell::CancellationToken) override { co_return true; }
  void notify_changed(HostKeyInfo) override {}
  asio::awaitable<AuthAnswer> ask_auth(AuthPrompt p, shell::CancellationToken) override {
    // Held to the end of the coroutine. That works because the body has no co_await, so the lock
    // never spans a suspension.
    std::lock_guard lk(m);
    asked.push_back(p);
    // No answer left means "not answered", which the partial-success test expects to end in
    // auth_cancelled.
    if (answers.empty()) co_return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    co_return a;
  }
};

TEST(AuthText, NotesMessagesAndLabels) {
  // "timed out" gains a capital and a full stop, "Note: the cert is old" also loses its prefix,
  // the blank note is dropped, and "Done." stays as it is.
  EXPECT_EQ(normalize_notes({"timed out", "Note: the cert is old", "  ", "Done."}),
            (std::vector<std::string>{"Timed out.", "The cert is old.", "Done."}));
  // An empty tried list selects the "no matching credentials" wording, and the note is appended
  // exactly as given.
  EXPECT_EQ(auth_failed({"publickey"}, {}, {"hop note"}, false),
            "Authentication failed: server accepted methods publickey; no matching credentials are saved for "
            "this host. hop note");
  // With no methods the text says "none", and the last argument adds the sentence about the closed
  // connection.
  EXPECT_EQ(auth_failed({}, {"password"}, {}, true),
            "Authentication failed: server accepted methods none; tried password. The server closed the "
            "connection (too many attempts?).");
  // The "Already tried" line comes after the notes; the partial-success test relies on that when
  // it reads notes.back().
  EXPECT_EQ(prompt_notes({"Note: x"}, {"a", "b"}), (std::vector<std::string>{"X.", "Already tried: a, b."}));
  EXPECT_EQ(agent_label(1), "ssh-agent (1 key)");
  EXPECT_EQ(agent_label(5), "ssh-agent (5 keys)");
  // Only a single hidden prompt that asks for a password counts as plain. An echoed field, another
  // question or a second field each turn it off, while letter case, language and a space before
  // the colon don't matter.
  struct Case {
    std::vector<PromptField> prompts;
    bool plain;
  } cases[] = {{{{"Password: ", false}}, true},
               {{{"PASSWORT:", false}}, true},
               {{{"Mot de passe :", false}}, true},
               {{{"Password: ", true}}, false},
               {{{"Code: ", false}}, false},
               {{{"Password: ", false}, {"Code: ", false}}, false}};
  for (const auto& c : cases) EXPECT_EQ(is_plain_password_request(c.prompts), c.plain) << c.prompts[0].text;
}

// The servers are started once for the suite, while each test gets its own directory, home and
// known_hosts. HOME and SSH_AUTH_SOCK belong to the whole process, so these tests can't run side
// by side in one process.
class Auth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& u = peers::test_user();
    (void)u;
    // The comma makes both steps mandatory and in this order: a good key alone gives only partial
    // success, then the password is required.
    partial_ = new peers::Sshd("partial", "PasswordAuthentication yes\nAuthenticationMethods publickey,password");
    // The password method is not on offer here, so a saved password can get in only as the answer
    // to PAM's prompt.
    pam_ = new peers::Sshd("pam", "UsePAM yes\nKbdInteractiveAuthentication yes\nAuthenticationMethods keyboard-interactive");
    // Every refused key counts as an attempt. The limit is raised from OpenSSH's default of 6 so
    // that the client's own cap of five agent keys is what stops the offers.
    keys_ = new peers::Sshd("keysonly", "MaxAuthTries 20");
  }
  static void TearDownTestSuite() {
    delete partial_;
    delete pam_;
    delete keys_;
  }
  void SetUp() override {
    dir_ = testsupport::scratch_dir("auth");
    home_ = dir_ / "home";
    fs::create_directories(home_ / ".ssh");
    // getenv returns null for an unset variable, which std::string can't be built from, so empty
    // stands for unset.
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    old_sock_ = getenv("SSH_AUTH_SOCK") ? getenv("SSH_AUTH_SOCK") : "";
    // Default keys are looked for under HOME, so a test sees only those it writes to home_/.ssh.
    setenv("HOME", home_.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    if (!old_sock_.empty()) setenv("SSH_AUTH_SOCK", old_sock_.c_str(), 1);
  }
  ConnectParams hop(const peers::Sshd& s) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(s.port());
    p.user = peers::test_user().name;
    p.known_hosts = dir_ / "known_hosts";
    return p;
  }
  // Blocks the test thread until the coroutine ends on the pool. The parameters are taken by
  // value, so a test can change its own copy and run it again.
  ConnectResult run(ConnectParams p, std::shared_ptr<HostKeyUi> ui) {
    auto fut = asio::co_spawn(pool_, connect::connect(pool_.get_executor(), std::move(p), ui, {}), asio::use_future);
    return fut.get();
  }
  // Dereferences the result, so call it only after a successful connect. The last hop in the
  // snapshot is the target.
  static std::optional<AuthMethodUsed> method(const ConnectResult& r) { return (*r)->snapshot().back().auth_method; }
  // Writes the private key without a passphrase to the returned path and the public key to the
  // same path plus ".pub". The name goes unquoted into the command line, so keep it a plain word.
  fs::path key_file(const std::string& name) {
    auto f = dir_ / name;
    peers::sh_ok("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + peers::q(f.string()));
    return f;
  }

  static inline peers::Sshd *partial_, *pam_, *keys_;
  fs::path dir_, home_;
  std::string old_home_, old_sock_;
  // Declared last, so it is destroyed first and its threads are joined while the other members
  // still exist.
  asio::thread_pool pool_{4};
};

TEST_F(Auth, PartialSuccessKeyThenPassword) {
  auto ui = std::make_shared<ScriptedUi>();
  auto p = hop(*partial_);
  p.private_key = partial_->client_key();
  p.password = peers::test_user().password;
  auto r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::saved_password);
  EXPECT_TRUE(ui->asked.empty());

  // Without a saved password the password is typed, and the method records the key before it.
  p.password.reset();
  ui->answers = {std::vector<std::string>{peers::test_user().password}};
  r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::typed_password);
  EXPECT_TRUE(method(r)->after_key);
  ASSERT_EQ(ui->asked.size(), 1u);
  EXPECT_EQ(ui->asked[0].kind, "password");
  EXPECT_EQ(ui->asked[0].fields[0].text, "Password for " + p.user + "@127.0.0.1");
  EXPECT_FALSE(ui->asked[0].fields[0].echo);
  EXPECT_EQ(ui->asked[0].notes.back(), "Already tried: the saved private key.");

  // The typed-password question left unanswered cancels.
  ui->answers.clear();
  // The saved key is still in p and passes again, so the run stops at the password question.
  r = run(p, ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::auth_cancelled);
  EXPECT_EQ(r.error().message, "Authentication cancelled.");
}

TEST_F(Auth, KeyboardInteractiveThroughPam) {
  auto ui = std::make_shared<ScriptedUi>();
  auto p = hop(*pam_);
  p.password = peers::test_user().password;
  auto r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::keyboard_interactive);
  EXPECT_TRUE(method(r)->saved_password);
  EXPECT_FALSE(method(r)->user_answered);
  EXPECT_TRUE(ui->asked.empty());

  // Nothing saved: PAM's question goes to the user.
  p.password.reset();
  ui->answers = {std::vector<std::string>{peers::test_user().password}};
  r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::keyboard_interactive);
  EXPECT_TRUE(method(r)->user_answered);
  ASSERT_EQ(ui->asked.size(), 1u);
  EXPECT_EQ(ui->asked[0].kind, "keyboard-interactive");
  EXPECT_EQ(ui->asked[0].fields.size(), 1u);

  // A wrong saved password is not followed by any question; the failure lists what was tried.
  p.password = "wrong-password";
  // The single scripted answer is already used up and asked is emptied, so a question put by
  // mistake would show up in asked.
  ui->asked.clear();
  r = run(p, ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::auth_failed);
  EXPECT_NE(r.error().message.find("tried keyboard-interactive."), std::string::npos) << r.error().message;
  EXPECT_TRUE(ui->asked.empty());
}

TEST_F(Auth, AgentOffersAtMostFiveKeys) {
  peers::Agent agent;
  setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
  auto ui = std::make_shared<ScriptedUi>();
  auto p = hop(*keys_);
  p.try_default_keys = false;
  // The accepted key is the sixth: never offered.
  for (int i = 0; i < 5; ++i) agent.add(key_file("k" + std::to_string(i)));
  peers::write_file(dir_ / "client", keys_->client_key());
  // Five strangers come first, so this key falls just past the cap; with k6 the agent holds seven,
  // yet the message counts only the five offered.
  agent.add(dir_ / "client");
  agent.add(key_file("k6"));
  auto r = run(p, ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Authentication failed: server accepted methods publickey; tried ssh-agent (5 keys).");

  // The same key alone in a new agent signs in, which shows that the cap, not the key, caused the
  // refusal above.
  peers::Agent one;
  setenv("SSH_AUTH_SOCK", one.socket().c_str(), 1);
  one.add(dir_ / "client");
  r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::agent);
  EXPECT_EQ(method(r)->comment, "client");
  EXPECT_EQ(method(r)->key_type, "ED25519");
}

TEST_F(Auth, DefaultKeysSkipTheSavedKeyAndMessages) {
  auto ui = std::make_shared<ScriptedUi>();
  auto p = hop(*keys_);
  p.notes = {"hop note"};
  // Nothing usable: the message names the methods and carries the hop's notes.
  auto r = run(p, ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Authentication failed: server accepted methods publickey; no matching credentials are saved for "
            "this host. hop note");

  // A default key that the server takes; the same key saved is not offered twice.
  peers::write_file(home_ / ".ssh" / "id_ed25519", keys_->client_key());
  r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::default_key);
  EXPECT_EQ(method(r)->name, "id_ed25519");
  EXPECT_EQ((*r)->snapshot().back().auth_notes, (std::vector<std::string>{"Hop note."}));

  auto other = key_file("other");
  p.private_key = peers::read_file(other);
  peers::write_file(home_ / ".ssh" / "id_ed25519", peers::read_file(other));
  r = run(p, ui);
  ASSERT_FALSE(r);
  // The full stop right after "key" matters: the same key in id_ed25519 would otherwise be listed
  // as a second attempt.
  EXPECT_NE(r.error().message.find("tried the saved private key."), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("The server didn't accept the saved key (ED25519 SHA256:"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Auth, RefusedRsaKeyNoteClaimsNoHashTheLibraryCannotReport) {
  const auto f = dir_ / "rsa";
  peers::sh_ok("ssh-keygen -q -t rsa -b 2048 -N '' -f " + peers::q(f.string()));
  auto p = hop(*keys_);
  p.private_key = peers::read_file(f);
  p.use_agent = p.try_default_keys = false;
  auto r = run(p, std::make_shared<ScriptedUi>());
  ASSERT_FALSE(r);
  // The fingerprint before this text changes with each generated key, so the match starts after
  // it.
  EXPECT_NE(r.error().message.find(", signed with RSA (SHA-2)). Check that"), std::string::npos) << r.error().message;
}

TEST_F(Auth, CertificateSignedByTrustedCa) {
  // A CA the server trusts, and a user key the server knows only through its certificate.
  auto ca = key_file("ca");
  auto user = key_file("user");
  // Signing writes user-cert.pub beside the key. The -n principal must equal the login name, or
  // the server refuses the certificate.
  peers::sh_ok("ssh-keygen -q -s " + peers::q(ca.string()) + " -I quenvel -n " + peers::test_user().name + " " +
               peers::q(user.string() + ".pub"));
  peers::Sshd cad("ca", "TrustedUserCAKeys " + (ca.string() + ".pub"));
  auto ui = std::make_shared<ScriptedUi>();
  auto p = hop(cad);
  p.try_default_keys = false;
  p.private_key = peers::read_file(user);
  p.certificate = peers::read_file(user.string() + "-cert.pub");
  auto r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(method(r)->kind, Kind::certificate);
  EXPECT_EQ(method(r)->key_type, "ED25519");

  // A certificate of another key is noted and the plain key still tried.
  auto stranger = key_file("stranger");
  // Signed by the same CA for the same user, so the only thing wrong is that it belongs to another
  // key.
  peers::sh_ok("ssh-keygen -q -s " + peers::q(ca.string()) + " -I other -n " + peers::test_user().name + " " +
               peers::q(stranger.string() + ".pub"));
  p.certificate = peers::read_file(stranger.string() + "-cert.pub");
  r = run(p, ui);
  ASSERT_FALSE(r);
  // The server doesn't know the plain user key, so the fallback fails too and its attempt can be
  // read from the message.
  EXPECT_NE(r.error().message.find("tried the saved private key."), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("tried the SSH certificate"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find(" Note: the SSH certificate doesn't belong to the private key."), std::string::npos);
}

}  // namespace
