// Telnet: the protocol engine by its tables, then sessions of the served core against a
// scripted listener (the negotiation to the byte) and against inetutils telnetd with a real
// shell, through the events socket as the page sees them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <boost/asio/error.hpp>
#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/scripted_listener.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"
#include "terminal/telnet.hpp"

using nlohmann::json;
using telnet::Telnet;
using testsupport::ServedCore;

namespace {

// Builds strings from byte values, zeros included; a plain literal converted to std::string would
// end at its first NUL.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// WILL NAWS, WILL TTYPE and DO SGA, the offers the engine opens with. Because they are already
// made, a later DO or WILL for these options must not be answered with the same offer again.
const std::string kGreeting = B({255, 251, 31, 255, 251, 24, 255, 253, 3});
// Expected sizes come from the engine itself, so most tests check when a size is sent, not how it
// is encoded. The bytes are pinned in the first table below and in the WindowSizes test.
std::string naws(int cols, int rows) { return Telnet(1, 1).naws(cols, rows); }
// The server's request for the terminal type: after the option comes 1 for SEND, where the answer
// below has 0 for IS followed by the name.
const std::string kTtypeSend = B({255, 250, 24, 1, 255, 240});
const std::string kTtypeIs = B({255, 250, 24, 0}) + "XTERM-256COLOR" + B({255, 240});

}  // namespace

TEST(TelnetEngine, RepliesToTheServerAsTheTablesSay) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;  // fed one after another to a greeted engine
    // What should be left for the terminal, and what should go back to the server.
    std::string data, reply;
  };
  // The engine answers only changes of state, which keeps two peers from confirming each other for
  // ever. So a repeated DO NAWS gives one size, and a WONT for an option that is already off gives
  // nothing. A request for the terminal type is not a state change, and each one gets its answer
  // once DO TTYPE has been seen.
  const std::vector<Case> cases = {
      {"DO NAWS after our offer: the size at once, no second WILL", {B({255, 253, 31})}, "",
       B({255, 250, 31, 0, 80, 0, 24, 255, 240})},
      {"DO NAWS twice: the size once", {B({255, 253, 31, 255, 253, 31})}, "", naws(80, 24)},
      {"WILL ECHO", {B({255, 251, 1})}, "", B({255, 253, 1})},
      {"WILL SGA after our DO: no answer", {B({255, 251, 3})}, "", ""},
      {"LINEMODE refused both ways", {B({255, 251, 34, 255, 253, 34})}, "", B({255, 254, 34, 255, 252, 34})},
      {"WONT of a disabled option: silent", {B({255, 252, 1})}, "", ""},
      {"WILL then WONT ECHO", {B({255, 251, 1, 255, 252, 1})}, "", B({255, 253, 1, 255, 254, 1})},
      {"DO then DONT TTYPE", {B({255, 253, 24, 255, 254, 24})}, "", B({255, 252, 24})},
      {"TTYPE SEND before DO TTYPE: no answer", {kTtypeSend}, "", ""},
      {"TTYPE SEND after DO TTYPE, twice", {B({255, 253, 24}), kTtypeSend, kTtypeSend}, "", kTtypeIs + kTtypeIs},
      {"commands split across reads", {B({255}), B({253}), B({24, 255, 250}), B({24, 1, 255}), B({240})}, "",
       kTtypeIs},
      {"CR NUL is CR; CR LF stays", {"a\r" + B({0}) + "b", "c\r\nd"}, "a\rbc\r\nd", ""},
      {"CR then NUL in the next read", {"a\r", B({0}) + "b"}, "a\rb", ""},
      {"IAC IAC is one 255, NUL alone stays", {B({'x', 255, 255, 0})}, B({'x', 255, 0}), ""},
      {"other commands are dropped", {B({'a', 255, 241, 255, 249, 'b', 255, 240})}, "ab", ""},
      {"a broken subnegotiation is dropped", {B({255, 250, 24, 1, 255, 'z', 'q'})}, "q", ""},
  };
  for (const auto& c : cases) {
    // A new engine for each case, since option states and half-read commands carry over from one
    // feed to the next.
    Telnet t(80, 24);
    // Calling greeting is part of the setup: it marks the options as offered. Without it a DO
    // would be answered with WILL, as the last check of this test shows.
    ASSERT_EQ(t.greeting(), kGreeting);
    std::string data, reply;
    for (const auto& r : c.reads) {
      // Output is joined over all reads, so a case says what must come out but not after which
      // read. In the split case, the five pieces add up to DO TTYPE and one SEND, and even the IAC
      // and SE that end it arrive apart.
      auto fed = t.feed(r);
      data += fed.data;
      reply += fed.reply;
    }
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
  // Without a greeting, a DO is answered with WILL before the size.
  Telnet fresh(0, 0);
  // A size of 0 by 0 is sent as 1 by 1.
  EXPECT_EQ(fresh.feed(B({255, 253, 31})).reply, B({255, 251, 31}) + naws(1, 1));
}

TEST(TelnetEngine, SubnegotiationsKeepTheirFirst512Bytes) {
  // A 255 inside a subnegotiation is doubled on the wire but takes one byte in the buffer. Using
  // it as filler checks that the limit counts decoded bytes and that a pair at the edge isn't
  // mistaken for the end.
  for (int filler : {int('x'), 255}) {
    // One byte below the limit, exactly at it and one above.
    for (std::size_t len : {telnet::kSubLimit - 1, telnet::kSubLimit, telnet::kSubLimit + 1}) {
      Telnet t(80, 24);
      t.greeting();
      t.feed(B({255, 253, 24}));
      // TTYPE SEND, then filler up to len bytes of buffer: the request is still recognised.
      std::string sub = B({255, 250, 24, 1});
      // Starts at 2 because the option and the SEND byte already take two places in the buffer.
      for (std::size_t i = 2; i < len; ++i) sub += filler == 255 ? B({255, 255}) : "x";
      sub += B({255, 240});
      // Bytes beyond the limit are dropped, but the end must still be found: "after" has to come
      // out whole, with no filler before it.
      auto fed = t.feed(sub + "after");
      EXPECT_EQ(fed.reply, kTtypeIs) << len;
      EXPECT_EQ(fed.data, "after") << len;
    }
  }
}

TEST(TelnetEngine, EncodesInputAndEchoesOnlyWithoutServerEcho) {
  struct Case {
    std::string in, wire, echo;
  };
  // A lone CR gets a NUL on the wire, while CR LF stays a pair; in "\r\r\n" the first CR is alone
  // and the second is not. A 255 is doubled for the server but echoed once. Backspace and DEL both
  // echo as back, space, back, which wipes the character. Of the control characters in the last
  // case only the tab is echoed, though all of them are sent.
  const std::vector<Case> cases = {
      {"ls\r", "ls\r" + B({0}), "ls\r\n"},
      {"a\r\n", "a\r\n", "a\r\n"},
      {"\r\r\n", "\r" + B({0}) + "\r\n", "\r\n\r\n"},
      {B({255}), B({255, 255}), B({255})},
      {"\b\x7f", "\b\x7f", "\b \b\b \b"},
      {"\x1b[A\t\n\x01", "\x1b[A\t\n\x01", "[A\t"},
  };
  for (const auto& c : cases) {
    Telnet t(80, 24);
    auto e = t.encode_input(c.in);
    EXPECT_EQ(e.wire, c.wire) << c.in;
    EXPECT_EQ(e.echo, c.echo) << c.in;
    // WILL ECHO turns off the local echo only; the bytes on the wire must stay the same.
    t.feed(B({255, 251, 1}));  // the server echoes from now on
    auto quiet = t.encode_input(c.in);
    EXPECT_EQ(quiet.wire, c.wire) << c.in;
    EXPECT_EQ(quiet.echo, "") << c.in;
  }
}

TEST(TelnetEngine, WindowSizes) {
  EXPECT_EQ(naws(80, 24), B({255, 250, 31, 0, 80, 0, 24, 255, 240}));
  // Sizes are two bytes each, high byte first, and every 255 among them is doubled: 255 columns
  // become 0 255 255, and 0xFF01 rows become 255 255 1.
  EXPECT_EQ(naws(255, 0xFF01), B({255, 250, 31, 0, 255, 255, 255, 255, 1, 255, 240}));
  Telnet t(80, 24);
  EXPECT_EQ(t.resize(100, 30), "");  // NAWS not accepted yet
  t.feed(B({255, 253, 31}));
  // DO NAWS has been seen, so a resize now gives a message, with zeros raised to 1.
  EXPECT_EQ(t.resize(0, 0), naws(1, 1));
}

TEST(TelnetEngine, HostsAndConnectionMessages) {
  EXPECT_EQ(telnet::checked_host(" example "), "example");
  // Spaces around a host are trimmed, but whitespace inside it is refused, also the no-break space
  // U+00A0, written here as its two UTF-8 bytes.
  for (const char* bad : {"", "   ", "my host", "a\tb", "x\xC2\xA0y"}) EXPECT_FALSE(telnet::checked_host(bad)) << bad;
  namespace ae = boost::asio::error;
  // Refusals and timeouts have wordings of their own; other errors fall back to the system's text
  // for the code.
  EXPECT_EQ(telnet::connect_error("h", 23, ae::connection_refused),
            "Connection refused by h:23 (is a Telnet server running on that port?)");
  EXPECT_EQ(telnet::connect_error("h", 23, ae::timed_out), "Host unreachable: timed out connecting to h:23");
  EXPECT_EQ(telnet::connect_error("h", 23, ae::network_unreachable),
            "Couldn't connect to h:23: Network is unreachable");
}

namespace {

// Returns the parsed reply: JSON null when the session was opened, or the error message as a
// string. The host is padded so that each call also goes through the trimming, and extra can
// replace any of the arguments.
json open_telnet(ServedCore& core, const std::string& id, int port, json extra = json::object()) {
  json args{{"sessionId", id}, {"host", " 127.0.0.1 "}, {"port", port}};
  args.update(extra);
  auto r = core.call("create_telnet_session", args.dump());
  return json::parse(r.body, nullptr, false);
}

}  // namespace

TEST(TelnetSession, NegotiatesWithAScriptedServer) {
  ServedCore core("telnet-scripted");
  testsupport::EventsClient events(core.origin(), core.token());
  peers::ScriptedListener server;
  // 255 columns need a doubled byte and 0 rows must be raised to 1, so both rules are checked over
  // a real connection.
  EXPECT_EQ(open_telnet(core, "tn", server.port(), {{"cols", 255}, {"rows", 0}}), nullptr);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read_exact(kGreeting.size()), kGreeting);

  // TTYPE SEND before DO TTYPE, then DO NAWS twice split over sends; LINEMODE marks the end.
  const std::string marker = B({255, 252, 34});
  server.send(kTtypeSend);
  server.send(B({255, 253}));
  server.send(B({31, 255, 253, 31, 255, 253, 34}));
  EXPECT_EQ(server.read_until(marker), naws(255, 1) + marker);
  // DONT LINEMODE is the only negotiation reply here: DO TTYPE accepts what the greeting offered
  // and needs none, but it makes the SEND after it valid.
  server.send(B({255, 251, 34, 255, 253, 24}) + kTtypeSend);
  EXPECT_EQ(server.read_until(kTtypeIs), B({255, 254, 34}) + kTtypeIs);

  // An over-long subnegotiation shows nothing; CR NUL shows as CR.
  server.send(B({255, 250, 99}) + std::string(2000, 'z') + B({255, 240}) + "login\r" + B({0}) + ": ");
  ASSERT_TRUE(events.log().wait_output("tn", "login\r: "));

  // Without server echo, typing echoes locally; after WILL ECHO it does not.
  ASSERT_EQ(core.call("send_terminal_input", R"({"sessionId":"tn","data":"ls\r"})").status, 200);
  // The Enter key goes out as CR NUL, so the NUL marks the end of what was typed.
  EXPECT_EQ(server.read_until(B({0})), "ls\r" + B({0}));
  ASSERT_TRUE(events.log().wait_output("tn", "ls\r\n"));
  server.send(B({255, 251, 1}));
  // Waiting for DO ECHO makes sure the core has taken in the change before the next input; typed
  // earlier, "pw" could still be echoed.
  EXPECT_EQ(server.read_exact(3), B({255, 253, 1}));
  ASSERT_EQ(core.call("send_terminal_input", R"({"sessionId":"tn","data":"pw\r"})").status, 200);
  EXPECT_EQ(server.read_until(B({0})), "pw\r" + B({0}));
  // Output sent after the typing: once "done" is in the log, a local echo of "pw" would be there
  // too, so its absence means something.
  server.send("done");
  ASSERT_TRUE(events.log().wait_output("tn", "done"));
  EXPECT_EQ(events.log().output_of("tn").find("pw"), std::string::npos);

  ASSERT_EQ(core.call("resize_pty", R"({"sessionId":"tn","cols":100,"rows":30})").status, 200);
  EXPECT_EQ(server.read_exact(naws(100, 30).size()), naws(100, 30));

  // The server hangs up: exit code 0.
  server.close_client();
  ASSERT_TRUE(events.log().wait_exit("tn"));
  EXPECT_EQ((*events.log().exit_of("tn"))["code"], 0);
  // The session is gone after its exit event, and input for it is refused.
  EXPECT_EQ(json::parse(core.call("send_terminal_input", R"({"sessionId":"tn","data":"x"})").body),
            "Session is not running");
}

TEST(TelnetSession, EndsAndRefusals) {
  ServedCore core("telnet-ends");
  testsupport::EventsClient events(core.origin(), core.token());
  peers::ScriptedListener server;

  // A close right after the greeting ends the session with 0.
  EXPECT_EQ(open_telnet(core, "quick", server.port()), nullptr);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read_exact(kGreeting.size()), kGreeting);
  server.close_client();
  ASSERT_TRUE(events.log().wait_exit("quick"));
  EXPECT_EQ((*events.log().exit_of("quick"))["code"], 0);

  // Closed by the page: the connection ends and no exit event follows.
  EXPECT_EQ(open_telnet(core, "closed", server.port()), nullptr);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read_exact(kGreeting.size()), kGreeting);
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"closed"})").body, "null");
  EXPECT_TRUE(server.wait_closed());
  // An event that never comes can't be waited for. This later session's exit is used as a mark:
  // when it has arrived, an exit event for "closed" would have arrived before it.
  EXPECT_EQ(open_telnet(core, "marker", server.port()), nullptr);
  ASSERT_TRUE(server.accept());
  server.close_client();
  ASSERT_TRUE(events.log().wait_exit("marker"));
  EXPECT_FALSE(events.log().exit_of("closed"));

  // Closed by the page while a write waits on a server that reads nothing: the core lets go of
  // the connection at once (the socket is no longer the program's), without the server's help.
  EXPECT_EQ(open_telnet(core, "stuck", server.port()), nullptr);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read_exact(kGreeting.size()), kGreeting);
  // 1 MiB for each call, 16 MiB in all. Every call must still return 200, so input is accepted
  // without waiting for the server to read it.
  const std::string chunk(1 << 20, 'x');
  const auto input = json{{"sessionId", "stuck"}, {"data", chunk}}.dump();
  // More than the loopback socket's buffers on both sides hold.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(core.call("send_terminal_input", input).status, 200);
  // Counts the connections to the server's port that the core's process still owns. The comma
  // after the pid keeps 12 from matching 123. grep -c exits with 1 when it counts none, so "||
  // true" keeps the command from failing on the very result the test waits for.
  const std::string owned = "ss -Htnp state established '( dport = :" + std::to_string(server.port()) +
                            " )' | grep -c 'pid=" + std::to_string(core.pid()) + ",' || true";
  // The count has to be 1 before the close, or the 0 looked for afterwards would prove nothing.
  EXPECT_EQ(peers::sh_ok(owned), "1\n");
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"stuck"})").body, "null");
  bool let_go = false;
  // Up to 200 tries, 50 ms apart, so about ten seconds. The server's end stays open until the loop
  // is over, so its closing can't be what ends the connection.
  for (int i = 0; i < 200 && !let_go; ++i) {
    let_go = peers::sh_ok(owned) == "0\n";
    if (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(let_go) << peers::sh_ok("ss -tnp '( dport = :" + std::to_string(server.port()) + " )'");
  server.close_client();

  // A bound port that does not listen refuses, and no other test can take it meanwhile.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system picks a free one, which getsockname then reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
  const int closed_port = ntohs(a.sin_port);
  EXPECT_EQ(open_telnet(core, "refused", closed_port),
            "Connection refused by 127.0.0.1:" + std::to_string(closed_port) +
                " (is a Telnet server running on that port?)");
  // The port given here is one that listens, so the refusal comes from the check of the host and
  // not from a failed connection.
  for (const char* host : {"my host", "   "})
    EXPECT_EQ(json::parse(core.call("create_telnet_session",
                                    json{{"sessionId", "h"}, {"host", host}, {"port", server.port()}}.dump())
                              .body),
              "Enter a hostname or IP address");
  ::close(bound);
}

TEST(TelnetSession, RealTelnetdRunsAShellAtTheSessionsSize) {
  const int port = peers::free_port();
  const auto dir = testsupport::scratch_dir("telnetd");
  // socat listens and starts a telnetd for each connection. With -E the daemon runs /bin/sh in
  // place of a login program, so the test needs no account or password.
  peers::Daemon telnetd({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                         "EXEC:telnetd -h -E /bin/sh"},
                        dir / "socat.log");
  ASSERT_TRUE(telnetd.wait_port(port));
  ServedCore core("telnet-telnetd");
  testsupport::EventsClient events(core.origin(), core.token());
  auto opened = core.call("create_telnet_session", json{{"sessionId", "td"}, {"host", "localhost"},
                                                        {"port", port}, {"cols", 91}, {"rows", 27}}
                                                       .dump());
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto type = [&](const std::string& line) {
    ASSERT_EQ(core.call("send_terminal_input", json{{"sessionId", "td"}, {"data", line}}.dump()).status, 200);
  };
  // stty prints rows before columns, and sed joins them, so 91 columns by 27 rows show as "27x91".
  // The terminal also echoes the typed line, but that holds neither of the expected texts, so only
  // the shell's real output can match.
  type("echo T=$TERM; stty size | sed 's/ /x/'\r");
  EXPECT_TRUE(events.log().wait_output("td", "T=xterm-256color"));
  EXPECT_TRUE(events.log().wait_output("td", "27x91"));
  ASSERT_EQ(core.call("resize_pty", R"({"sessionId":"td","cols":120,"rows":33})").status, 200);
  // The window size goes out ahead of what is typed next, on the same connection.
  type("stty size | sed 's/ /x/'\r");
  EXPECT_TRUE(events.log().wait_output("td", "33x120"));
  // Ending the shell makes telnetd close the connection, which the core reports as exit code 0, as
  // for any hang-up by the server.
  type("exit\r");
  ASSERT_TRUE(events.log().wait_exit("td"));
  EXPECT_EQ((*events.log().exit_of("td"))["code"], 0);
}
