/*
 * Takes a connected socket to a signed-in SSH hop. The greeting is screened first, while libssh
 * has read nothing; then ssh_connect is stepped without blocking, with looks at the waiting bytes
 * before each step. After the key exchange the negotiated algorithms are recorded, the host key is
 * checked against known hosts or put to the user, and only then does sign-in start. The looks use
 * MSG_PEEK, so libssh still gets every byte from the identification on. A failure at any stage
 * ends the road with a ConnectError.
 */
#include "sshclient/handshake.hpp"
#include "base/as_tuple.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include "sshclient/auth.hpp"
#include "sshclient/greeting.hpp"
#include "sshclient/io.hpp"
#include "sshclient/keys.hpp"
#include "sshclient/known_hosts.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::connect {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using shell::tuple_awaitable;

// The server's greeting is looked at only this far.
constexpr size_t kHelloPeekLimit = 65536;
// A server speaks first (RFC 4253 4.2); one still silent this long gets our identification
// first and libssh reads what it sends unscreened.
constexpr auto kServerSpeaksWithin = std::chrono::seconds(2);
// An identification line begun and not ended is looked at again this often.
constexpr auto kBannerRecheck = std::chrono::milliseconds(5);

// Waits for whichever comes first: the socket, the deadline or the stop. The waits' own error
// codes are not read, so ready can also mean a failed wait; the caller's next read or libssh call
// has to find that out.
asio::awaitable<Woke> wait_hop(Hop& hop, StopSignal& stop, std::optional<TimePoint> deadline) {
  if (stop.fired() || hop.disconnected) co_return Woke::stopped;
  // Without a deadline the timer stands at the end of time and doesn't fire.
  asio::steady_timer timer(hop.strand, deadline.value_or(TimePoint::max()));
  // Write readiness is waited for only while libssh holds unsent output. An idle socket is nearly
  // always writable, so asking for it every time would return at once and spin.
  const bool write = (ssh_get_poll_flags(hop.session) & SSH_WRITE_PENDING) != 0;
  auto type = write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
  auto r = co_await (hop.fd.async_wait(type, tuple_awaitable) || timer.async_wait(tuple_awaitable) || stop.wait());
  // The stop is asked again because it may have fired while another wait was winning; it goes
  // before both the deadline and readiness.
  if (r.index() == 2 || stop.fired() || hop.disconnected) co_return Woke::stopped;
  if (r.index() == 1) co_return Woke::deadline;
  co_return Woke::ready;
}

namespace {

// Empty items are kept: "a,,b" gives three entries and "a," gives two, but an empty string gives
// none. After the last item b is one past the size, which ends the loop.
std::vector<std::string> split_list(std::string_view s) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b <= s.size() && !s.empty()) {
    auto e = s.find(',', b);
    if (e == std::string_view::npos) e = s.size();
    out.emplace_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

std::string who_of(const ConnectParams& hop) { return hop.host + ":" + std::to_string(hop.port); }

// Sets everything ssh_connect will use, so it has to run before the first connect step. The chain
// stops at the first option libssh refuses, and false then means the session must not be used.
bool configure(ssh_session s, const ConnectParams& hop, int fd) {
  int off = 0;
  long rekey_time = kRekeySeconds;
  uint64_t rekey_data = kRekeyBytes;
  auto hostkeys = host_key_preference();
  auto known = known_hosts::known_algorithms(hop.known_hosts, hop.host, hop.port);
  // Algorithms already saved for this host go first, so the server is likelier to present a key
  // that the file can confirm. Otherwise a host known by one key type could show another type and
  // raise a needless question.
  if (!known.empty()) hostkeys = known_hosts::preferred_order(hostkeys, known);
  const auto kex = text::join(kex_preference(), ","), keys = text::join(hostkeys, ","),
             ciphers = text::join(cipher_preference(), ","), macs = text::join(mac_preference(), ",");
  socket_t sock = fd;
  // Turning off config processing keeps the user's and the system's ssh_config from changing the
  // options set here. SSH_OPTIONS_FD makes libssh use the socket that is already connected; the
  // host name is still set, but no new connection is opened to it.
  bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_HOST, hop.host.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_USER, hop.user.empty() ? "root" : hop.user.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_FD, &sock) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, keys.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macs.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macs.c_str()) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data) == 0 &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time) == 0;
  // Compression is offered when this libssh has it.
  if (ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, "none,zlib,zlib@openssh.com") != 0 ||
      ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, "none,zlib,zlib@openssh.com") != 0) {
    // Both directions are set again, since the first may have taken the zlib list before the
    // second was refused. Compression has no part in the result.
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, "none");
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, "none");
  }
  // Known hosts are ours; libssh never reads or writes a file of its own.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  return ok;
}

// Looks (without consuming) at what the server sent so far for its first KEXINIT; called each
// time the socket is readable, before libssh reads.
void peek_offer(Hop& hop, std::optional<ServerOffer>& offer) {
  // The first offer parsed is kept. Until then each call starts over from the unread head, so a
  // KEXINIT that arrives in pieces is parsed once all of it waits in the socket.
  if (offer) return;
  std::string buf(kHelloPeekLimit, '\0');
  ssize_t n = ::recv(hop.fd.native_handle(), buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
  // Nothing there, an end of stream and an error are all left for libssh's own read to report.
  if (n <= 0) return;
  bool complete = false;
  offer = parse_server_hello(std::string_view(buf.data(), static_cast<size_t>(n)), &complete);
}

ConnectError not_ssh(const ConnectParams& p, const std::string& fault) {
  return ConnectError(ErrorCode::other, who_of(p) + " didn't answer like an SSH server: " + fault);
}

// Reads away what comes before the server's identification, within its bounds, while libssh
// has not yet read from the socket. Answers where the identification ends in the stream, or
// none when the server has said nothing yet or closed (libssh then goes on as ever).
asio::awaitable<std::expected<std::optional<uint64_t>, ConnectError>> screen_greeting(
    Hop& hop, StopSignal& stop, TimePoint deadline, const ConnectParams& p) {
  using Result = std::expected<std::optional<uint64_t>, ConnectError>;
  const int fd = hop.fd.native_handle();
  // Never later than the handshake's deadline, so a limit under two seconds also shortens the wait
  // for a silent server.
  const TimePoint quiet_until = std::min<TimePoint>(deadline, Clock::now() + kServerSpeaksWithin);
  greeting::Before before;
  // Where the stream stands now: a proxy's answer may have been read from this socket already.
  const std::optional<uint64_t> origin = greeting::read_position(fd);
  uint64_t taken = 0;
  std::string buf(kHelloPeekLimit, '\0');
  // Only silence is bounded by the quiet limit: a server that has begun to speak is read as
  // far as the handshake's own limit, however slowly its lines come.
  std::optional<TimePoint> until = quiet_until;
  for (;;) {
    auto woke = co_await wait_hop(hop, stop, until);
    if (woke == Woke::stopped) co_return Result(std::unexpected(cancelled()));
    // Both silence and a passed handshake deadline end here without an error. The connect step
    // that follows runs under the same deadline and reports the timeout itself.
    if (woke == Woke::deadline) co_return Result(std::optional<uint64_t>{});
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    // A wakeup without data, or an interrupted call, is no failure; the next wait still has its
    // limit.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0)
      co_return Result(std::unexpected(
          ConnectError(ErrorCode::network_lost, "Connection to " + who_of(p) + " failed: " + std::strerror(errno))));
    // The server closed without an identification; libssh meets the same end of stream and words
    // the error.
    if (n == 0) co_return Result(std::optional<uint64_t>{});
    until = deadline;
    const std::string_view head(buf.data(), static_cast<size_t>(n));
    const auto seen = greeting::look(head, before);
    if (seen.fault) co_return Result(std::unexpected(not_ssh(p, *seen.fault)));
    // When the packet's length came along with the identification it is judged here. With fewer
    // than four bytes of it there is no verdict yet, and first_packet_fault looks again during the
    // connect.
    if (seen.banner_end)
      if (auto f = greeting::packet_fault(head.substr(*seen.banner_end)))
        co_return Result(std::unexpected(not_ssh(p, *f)));
    // These reads overwrite buf, which head points into, so head must not be used from here on;
    // seen holds offsets and stays valid. Only bytes before the identification are consumed.
    for (size_t left = seen.take; left > 0;) {
      const ssize_t r = ::recv(fd, buf.data(), left, MSG_DONTWAIT);
      if (r <= 0) break;  // what is left is looked at again
      left -= static_cast<size_t>(r);
      taken += static_cast<uint64_t>(r);
    }
    if (seen.banner_end) {
      // Without a stream position, later looks couldn't tell whether libssh has read past the
      // identification, so the length check is given up.
      if (!origin) co_return Result(std::optional<uint64_t>{});
      // With origin 100, take 4 and banner_end 15, taken has grown by 4 and the identification
      // ends at 100 + 4 + 11 = 115. Lines taken in earlier rounds are in taken as well.
      co_return Result(*origin + taken + (*seen.banner_end - seen.take));
    }
    if (seen.banner_begun) {
      // The begun identification stays in the socket, which therefore remains readable; without
      // this pause the loop would spin until the rest arrives.
      asio::steady_timer pause(hop.strand, std::min<TimePoint>(deadline, Clock::now() + kBannerRecheck));
      auto paused = co_await pause.async_wait(tuple_awaitable);
      (void)paused;
    }
  }
}

// Looks at the length of the server's first packet once it is in the socket and libssh has not
// read it yet; gives up looking once libssh has.
std::optional<std::string> first_packet_fault(int fd, std::optional<uint64_t>& banner_end) {
  if (!banner_end) return std::nullopt;
  const auto at = greeting::read_position(fd);
  // Past the identification's end, the unread head is no longer the start of the packet, and four
  // bytes from its middle would be misread as a length.
  if (!at || *at > *banner_end) {
    banner_end.reset();
    return std::nullopt;
  }
  // Covers what is still unread of the identification plus the four length bytes. With the end at
  // 115 and the head at 104 it is 15; once libssh has read the identification it is 4.
  const size_t need = static_cast<size_t>(*banner_end - *at) + 4;
  // banner_end is kept, so the look is repeated after libssh has read the identification and need
  // has shrunk.
  if (need > kHelloPeekLimit) return std::nullopt;
  std::string buf(need, '\0');
  const ssize_t n = ::recv(fd, buf.data(), need, MSG_PEEK | MSG_DONTWAIT);
  // The length hasn't fully arrived; a later step tries again.
  if (n < static_cast<ssize_t>(need)) return std::nullopt;
  // The length is judged once; clearing the position makes later calls return at once.
  banner_end.reset();
  return greeting::packet_fault(std::string_view(buf).substr(need - 4));
}

struct HostKeyCheck {
  std::atomic<bool> prompt_pending{false};
};

// The key as a known-hosts line has it after the host: the type name, a space and the base64 blob.
// ECDSA keys take their name from key_algorithm, others from libssh. The answer is empty when the
// export fails; libssh's string is freed after it is copied.
std::string encoded_key(const Key& key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64) return {};
  std::string out = key_algorithm(key).rfind("ecdsa", 0) == 0 ? key_algorithm(key) : ssh_key_type_to_char(ssh_key_type(key.get()));
  out += " ";
  out += b64;
  ssh_string_free_char(b64);
  return out;
}

// Accepts or refuses the server's key; a refusal carries its reason.
asio::awaitable<std::expected<void, ConnectError>> check_server_key(
    Hop& hop, const ConnectParams& p, HostKeyUi& ui, const shell::CancellationToken& cancel,
    HostKeyCheck& state) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(hop.session, &raw) != SSH_OK || !raw)
    co_return std::unexpected(ConnectError(ErrorCode::host_key_rejected,
                                           "The server at " + who_of(p) + " sent no usable host key"));
  Key key = adopt_key(raw);
  const auto fp = fingerprint(key);
  const auto type = key_algorithm(key);
  {
    // The fingerprint is recorded before the verdict. The record is shared, hence the lock, which
    // is released before the question to the user is awaited.
    std::lock_guard lk(hop.security->mutex);
    hop.security->value.host_key_fingerprint = fp;
  }
  // The form known_hosts uses: the bare name for port 22, otherwise for example "[example]:2222".
  const std::string label = p.port == 22 ? p.host : "[" + p.host + "]:" + std::to_string(p.port);
  const std::string path = p.known_hosts.string();
  known_hosts::PublicKey pk{type, public_blob(key)};
  auto r = known_hosts::check(p.known_hosts, p.host, p.port, pk);
  HostKeyInfo info{p.host, p.port, type, fp, "", path, std::nullopt, {}};
  using K = known_hosts::CheckResult::Kind;
  // A known key passes silently. A new host, or one saved only with other key types, is put to the
  // user. A changed or revoked key, or a failed check, is refused without a question.
  switch (r.kind) {
    case K::known: co_return std::expected<void, ConnectError>{};
    case K::new_host:
    case K::other_types: {
      const bool other = r.kind == K::other_types;
      info.status = other ? "other-types" : "new";
      if (other) {
        info.line = r.line;
        info.known_types = r.types;
      }
      state.prompt_pending = true;
      // The handshake deadline doesn't run here, so the user may take as long as needed; the
      // cancel token is what the question gets to end it early.
      bool yes = co_await ui.confirm_new(info, cancel);
      state.prompt_pending = false;
      // A cancel outweighs a yes, and it is looked at before anything is written to the
      // known-hosts file. A refused key of another type is classed as host_key_changed, a refused
      // new host as host_key_rejected.
      if (!yes || cancel.is_cancelled()) {
        if (other)
          co_return std::unexpected(ConnectError(
              ErrorCode::host_key_changed,
              "WARNING: the host key for " + label + " is a " + type + " key (" + fp + "), but only " +
                  text::join(r.types, ", ") + " keys are saved for it in " + path +
                  ". This can mean someone is impersonating the server, so the connection was refused."));
        co_return std::unexpected(ConnectError(ErrorCode::host_key_rejected,
                                               "The host key for " + label +
                                                   " was not accepted, so the connection was cancelled."));
      }
      auto enc = encoded_key(key);
      auto err = other ? known_hosts::replace(p.known_hosts, p.host, p.port, enc)
                       : known_hosts::learn(p.known_hosts, p.host, p.port, enc);
      // Failing to save the key is only logged: the user has accepted it, so this connection goes
      // on.
      if (err) spdlog::warn("[sshclient::connect] {}", *err);
      co_return std::expected<void, ConnectError>{};
    }
    case K::changed:
      info.status = "changed";
      info.line = r.line;
      // The user is told, not asked; accepting a changed key takes an edit of the file.
      ui.notify_changed(info);
      co_return std::unexpected(ConnectError(
          ErrorCode::host_key_changed,
          "WARNING: the host key for " + label + " has changed (" + type + " " + fp +
              "). This can mean someone is intercepting the connection, so it was refused. If you "
              "trust the change, remove line " + std::to_string(r.line) + " of " + path +
              " and connect again."));
    case K::revoked:
      co_return std::unexpected(ConnectError(
          ErrorCode::host_key_rejected, "The host key for " + p.host + " is marked as revoked (line " +
                                            std::to_string(r.line) + " of " + path +
                                            "); the connection was refused."));
    // If the check itself fails, the key is unconfirmed and the connection is refused.
    case K::error:
      co_return std::unexpected(ConnectError(ErrorCode::host_key_rejected, r.error));
  }
  co_return std::expected<void, ConnectError>{};
}

// Fills in the hop's security record after the key exchange. The offer may be missing, when the
// KEXINIT never lay whole in the socket at a look; then the host key algorithm and strict_kex keep
// their earlier values.
void record_negotiated(Hop& hop, const std::optional<ServerOffer>& offer,
                       const std::vector<std::string>& offered_keys) {
  std::lock_guard lk(hop.security->mutex);
  auto& s = hop.security->value;
  auto str = [](const char* c) { return std::string(c ? c : ""); };
  s.kex = str(ssh_get_kex_algo(hop.session));
  s.cipher = str(ssh_get_cipher_out(hop.session));
  // An AEAD cipher authenticates its own packets, so no separate MAC is in use to be named.
  s.mac = is_aead(s.cipher) ? "implicit (AEAD cipher)" : str(ssh_get_hmac_out(hop.session));
  s.post_quantum = is_post_quantum(s.kex);
  if (offer) {
    // RFC 4253: the first of our algorithms that the server also offers.
    for (const auto& k : offered_keys)
      if (std::find(offer->host_keys.begin(), offer->host_keys.end(), k) != offer->host_keys.end()) {
        // Our order decides, not the server's: if we list ssh-ed25519 before rsa-sha2-512 and the
        // server offers them the other way round, ssh-ed25519 is recorded.
        s.host_key_algorithm = k;
        break;
      }
    // libssh 0.10.6 always offers strict key exchange; it is on when the server offers it too.
    s.strict_kex = std::find(offer->kex.begin(), offer->kex.end(), "kex-strict-s-v00@openssh.com") !=
                   offer->kex.end();
  }
}

}  // namespace

// Reads the first two name-lists of a server's KEXINIT from raw, still unencrypted bytes. No
// answer means either that more bytes are needed or that the packet is something else; complete
// tells the two apart, being true once a whole packet was there.
std::optional<ServerOffer> parse_server_hello(std::string_view bytes, bool* complete) {
  *complete = false;
  // Lines before the identification are allowed (RFC 4253 4.2). Once libssh has read the
  // identification, the next bytes are the packet itself (its length's first byte is 0).
  size_t pos = 0;
  while (!bytes.empty() && bytes[0] != '\0') {
    auto e = bytes.find('\n', pos);
    // The line isn't finished, so the packet can't have begun; a later call with more bytes starts
    // over.
    if (e == std::string_view::npos) return std::nullopt;
    auto line = bytes.substr(pos, e - pos);
    pos = e + 1;
    if (line.substr(0, 4) == "SSH-") break;
  }
  wire::Reader r(bytes.substr(pos));
  auto len = r.u32();
  if (!len) return std::nullopt;
  // The length counts everything after its own four bytes, so the whole packet must be here before
  // it is taken apart.
  auto packet = r.raw(*len);
  if (!packet) return std::nullopt;
  *complete = true;
  // One byte of padding length, one of message type and a 16-byte cookie make 18; type 20 is
  // KEXINIT. The size test comes first so that the type byte exists. The key exchange list and the
  // host key list follow the cookie.
  if (packet->size() < 18 || static_cast<uint8_t>((*packet)[1]) != 20) return std::nullopt;
  wire::Reader k(packet->substr(18));
  auto kex = k.str();
  auto keys = k.str();
  if (!kex || !keys) return std::nullopt;
  return ServerOffer{split_list(*kex), split_list(*keys)};
}

// Turns libssh's text into a sentence for the user. The tests run from the most telling phrase to
// the most general, and the first match wins, so moving one changes the wording or the class.
ConnectError describe_handshake_error(const std::string& t, const ConnectParams& hop) {
  const auto who = who_of(hop);
  const auto code = from_library_error(0, t);
  if (auto m = t.find("no match for method "); m != std::string::npos) {
    // The 20 skips "no match for method " and the name runs to the colon. "no match for method kex
    // algos: server [a,b], client [c]" gives "kex algos", so the kind is Kex and the list is shown
    // as "a, b".
    auto method = t.substr(m + 20, t.find(':', m + 20) - (m + 20));
    std::string kind = method.find("kex") != std::string::npos ? "Kex"
                       : method.find("host key") != std::string::npos ? "Key"
                       : method.find("encryption") != std::string::npos ? "Cipher"
                       : method.find("mac") != std::string::npos ? "Mac"
                       : method.find("compression") != std::string::npos ? "Compression" : "Kex";
    std::string server;
    if (auto s = t.find("server [", m); s != std::string::npos)
      server = t.substr(s + 8, t.find(']', s + 8) - (s + 8));
    return ConnectError(code, who + " offers no " + kind + " algorithm the built-in engine supports (" +
                                  text::join(split_list(server), ", ") + "). Try the System OpenSSH engine for this host.");
  }
  // Leaving out the first letter of "anner" matches both "Banner" and "banner".
  if (t.find("Protocol mismatch") != std::string::npos || t.find("anner") != std::string::npos ||
      t.find("Unsupported protocol version") != std::string::npos)
    return ConnectError(code, who + " didn't answer like an SSH server");
  // Has to come before the general socket case, which would show "Socket error: disconnected" as a
  // bare "disconnected". The class is set to network_lost here whatever the text search found.
  if (t.find("disconnected") != std::string::npos || t.find("SSH_MSG_DISCONNECT") != std::string::npos ||
      t.find("closed") != std::string::npos)
    return ConnectError(ErrorCode::network_lost, who + " closed the connection during the SSH handshake");
  // libssh reports a reset or an early end with no error of the system left.
  if (t == "Socket error: Success")
    return ConnectError(ErrorCode::network_lost, who + " closed the connection during the SSH handshake");
  // The 14 drops the prefix: "Socket error: Connection reset by peer" keeps its network_lost class
  // and is shown as "Connection reset by peer".
  if (t.rfind("Socket error: ", 0) == 0)
    return ConnectError(code, "Connection to " + who + " failed: " + t.substr(14));
  return ConnectError(code, "SSH handshake with " + who + " failed: " + t);
}

// Turns libssh's bit mask into the protocol's method names, in this fixed order and not the
// server's. Bits without a name here are left out, and 0 gives an empty list.
std::vector<std::string> method_names(int methods) {
  std::vector<std::string> out;
  if (methods & SSH_AUTH_METHOD_PASSWORD) out.push_back("password");
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) out.push_back("publickey");
  if (methods & SSH_AUTH_METHOD_HOSTBASED) out.push_back("hostbased");
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) out.push_back("keyboard-interactive");
  if (methods & SSH_AUTH_METHOD_GSSAPI_MIC) out.push_back("gssapi-with-mic");
  return out;
}

// Owns fd from the call on, also when it fails. Each stage needs the one before: options,
// greeting, key exchange, host key, sign-in. The hop is handed out only after the last of them.
asio::awaitable<std::expected<std::shared_ptr<Hop>, ConnectError>> establish(
    Strand strand, int fd, const ConnectParams& p, std::shared_ptr<HostKeyUi> ui,
    shell::CancellationToken cancel, StopSignal& stop, Clock::duration handshake_limit) {
  ssh_session s = ssh_new();
  if (!s) {
    ::close(fd);
    co_return std::unexpected(ConnectError(ErrorCode::other, "Couldn't create an SSH session"));
  }
  // Made before anything else can fail, so that every later return gives up the session and the
  // socket through the hop.
  auto hop = std::make_shared<Hop>(strand, s, fd);
  hop->security = std::make_shared<SharedHopSecurity>();
  hop->security->value.host = p.host;
  hop->security->value.port = p.port;
  if (!configure(s, p, fd)) {
    co_return std::unexpected(
        ConnectError(ErrorCode::other, "SSH handshake with " + who_of(p) + " failed: " + ssh_get_error(s)));
  }
  // In blocking mode ssh_connect would hold up the strand, and with it the stop and the deadline;
  // now it answers SSH_AGAIN when it has to wait.
  ssh_set_blocking(s, 0);
  // Must be built the same way as the list in configure, or record_negotiated would name an
  // algorithm that wasn't the one agreed on.
  auto offered = host_key_preference();
  if (auto known = known_hosts::known_algorithms(p.known_hosts, p.host, p.port); !known.empty())
    offered = known_hosts::preferred_order(offered, known);

  // One limit for the greeting and the key exchange together: with 20 seconds, 5 spent on the
  // greeting leave 15. The host key question and the sign-in are outside it.
  const auto deadline = Clock::now() + handshake_limit;
  auto screened = co_await screen_greeting(*hop, stop, deadline, p);
  if (!screened) co_return std::unexpected(screened.error());
  std::optional<uint64_t> banner_end = *screened;
  std::optional<ConnectError> fault;
  std::optional<ServerOffer> offer;
  // Inside the step the order matters: both looks need the bytes still in the socket, and
  // ssh_connect reads them away.
  auto rc = co_await drive(*hop, stop, deadline, SSH_AGAIN, [&] {
    peek_offer(*hop, offer);
    if (auto f = first_packet_fault(hop->fd.native_handle(), banner_end)) {
      // Kept outside the step because SSH_ERROR alone carries no text, and libssh has no error of
      // its own for this.
      fault = not_ssh(p, *f);
      return SSH_ERROR;
    }
    // Set before the call, since libssh may close the socket during it.
    hop->handed_to_libssh = true;
    return ssh_connect(s);
  });
  // Goes before the result is examined; otherwise our own fault would be described from libssh's
  // unrelated error text.
  if (fault) co_return std::unexpected(*fault);
  if (!rc) {
    if (rc.error() == Woke::stopped) co_return std::unexpected(cancelled());
    co_return std::unexpected(ConnectError(ErrorCode::timeout, "Timed out during the SSH handshake with " + who_of(p)));
  }
  if (*rc != SSH_OK) co_return std::unexpected(describe_handshake_error(ssh_get_error(s), p));
  record_negotiated(*hop, offer, offered);

  HostKeyCheck check;
  auto key_ok = co_await check_server_key(*hop, p, *ui, cancel, check);
  // A cancelled question comes back as a refused key, so the cancel is checked first to be
  // reported as what it is.
  if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
  if (!key_ok) co_return std::unexpected(key_ok.error());

  // Only after the host key was accepted, so that no password or other proof goes to a server
  // whose key was refused.
  auto signed_in = co_await authenticate(*hop, p, *ui, cancel, stop);
  // A cancel during sign-in is the connect's, whatever question or step it cut short.
  if (!signed_in && cancel.is_cancelled()) co_return std::unexpected(cancelled());
  if (!signed_in) co_return std::unexpected(signed_in.error());
  {
    std::lock_guard lk(hop->security->mutex);
    hop->security->value.auth_method = signed_in->method;
    hop->security->value.auth_notes = std::move(signed_in->notes);
  }
  co_return hop;
}

}  // namespace sshclient::connect
