/*
 * Carries raw bytes in and out of a terminal beside its decoded text. A session's switch is
 * shared: the stream's reader owns it, the map here keeps a weak pointer, and a command flips the
 * atomic through the map. Output chunks pass through decode, which reads the switch and either
 * frames the bytes or decodes and masks them. Binary input comes as a raw request body with the
 * session id in a header, and the reply waits for the back end's acknowledgement when there is
 * one.
 */
#include "terminal/terminal_io.hpp"
#include "terminal/terminal_save.hpp"

#include <unordered_map>

#include "terminal/pty.hpp"
#include "terminal/pty_builtin.hpp"
#include <boost/asio/this_coro.hpp>
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "base/guarded.hpp"
#include "registry/state.hpp"

namespace terminal_io {

namespace {

using SwitchMap = std::unordered_map<std::string, std::weak_ptr<RawSwitch>>;
shell::Guarded<SwitchMap>& switches() {
  static auto* map = new shell::Guarded<SwitchMap>();
  return *map;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// If a program printed these two characters, they would pass for frame borders. The replacement is
// also three bytes long, so later positions hold.
std::string mask_markers(std::string text) {
  // Both markers are EF B7 90 / EF B7 91; look for the shared prefix only when it is there.
  std::size_t pos = text.find("\xEF\xB7");
  while (pos != std::string::npos) {
    if (pos + 2 < text.size() && (text[pos + 2] == '\x90' || text[pos + 2] == '\x91')) {
      text.replace(pos, 3, kReplacement);
    }
    pos = text.find("\xEF\xB7", pos + 1);
  }
  return text;
}

}  // namespace

std::shared_ptr<RawSwitch> switch_for(const std::string& id) {
  auto sw = std::make_shared<RawSwitch>(false);
  (void)switches().with([&](SwitchMap& m) {
    // The map holds weak pointers, so entries of readers that ended without forget_switch are
    // swept here.
    std::erase_if(m, [](const auto& e) { return e.second.expired(); });
    m.insert_or_assign(id, sw);
  });
  return sw;
}

void forget_switch(const std::string& id) {
  (void)switches().with([&](SwitchMap& m) { m.erase(id); });
}

bool set_terminal_raw_output(const std::string& id, bool raw) {
  auto found = switches().with([&](SwitchMap& m) -> std::shared_ptr<RawSwitch> {
    auto it = m.find(id);
    // A switch whose reader is gone counts as unknown: lock() yields null and the caller gets
    // false.
    return it == m.end() ? nullptr : it->second.lock();
  });
  if (!found || !*found) return false;
  (*found)->store(raw);
  return true;
}

std::string raw_frame(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2 + 6);
  out.append(kFrameStart);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Byte E9 becomes C3 A9, the UTF-8 form of U+00E9, so the receiver gets the byte back as the
      // code point.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  out.append(kFrameEnd);
  return out;
}

std::string decode(const RawSwitch* sw, term_encoding::StreamDecoder& decoder,
                   std::string_view bytes) {
  if (!sw) return decoder.decode(bytes);
  if (sw->load()) {
    // UTF-8 bytes held from the last chunk come first: with E2 waiting and 82 AC arriving, the
    // frame carries E2 82 AC.
    std::string all = decoder.take_pending();
    all.append(bytes);
    return raw_frame(all);
  }
  return mask_markers(decoder.decode(bytes));
}

std::expected<std::string, std::string> header(const shell::CommandCall& call,
                                               std::string_view name) {
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string* v = call.header(lower);
  auto missing = [&] { return std::unexpected("Missing " + std::string(name)); };
  if (!v) return missing();
  // An empty value passes; DEL and bytes from 0x80 up are refused like an absent header.
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return missing();
  return *v;
}

std::expected<std::string_view, std::string> body(const shell::CommandCall& call) {
  if (!call.is_raw) return std::unexpected(std::string("Expected raw bytes"));
  return std::string_view(call.raw);
}

namespace {
struct RawArgs {
  std::string session_id;
  bool raw = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &RawArgs::session_id), shell::arg("raw", &RawArgs::raw)};
  }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  using namespace shell;
  register_save_commands(r);
  r.sync<RawArgs>("set_terminal_raw_output", [](CommandCall&, RawArgs& a) -> CommandResult {
    return set_terminal_raw_output(a.session_id, a.raw);
  });
  r.add({"send_terminal_binary", CommandKind::Async, {},
         [](CommandCall& c) -> boost::asio::awaitable<CommandResult> {
           auto id = header(c, "x-session-id");
           if (!id) co_return command_error(id.error());
           auto bytes = body(c);
           if (!bytes) co_return command_error(bytes.error());
           // A back end that acknowledges (the built-in shell) is waited for, so the page's next
           // chunk follows only once this one reached the channel.
           auto ex = co_await boost::asio::this_coro::executor;
           conn::TerminalBackend::Ack ack;
           auto handed = conn::with_terminal(c.app.state<AppState>(), *id,
                                             [&](conn::TerminalBackend& t) -> std::expected<void, std::string> {
                                               auto a = t.write_acked(*bytes, ex);
                                               if (!a) return std::unexpected(a.error());
                                               // The acknowledgement is moved out of the callback,
                                               // so the wait happens after with_terminal has
                                               // returned.
                                               ack = std::move(*a);
                                               return {};
                                             });
           if (!handed) co_return command_error(handed.error());
           // A back end that gave no acknowledgement channel is answered at once.
           if (!ack) co_return nullptr;
           const auto started = std::chrono::steady_clock::now();
           shell::CancellationToken never;
           auto waiting = ack->receive(pty::kBinaryAckLimit, never);
           auto got = co_await std::move(waiting);
           if (got) co_return nullptr;
           // receive comes back without a value both on a timeout and on an earlier end; the
           // elapsed time tells them apart.
           if (std::chrono::steady_clock::now() - started >= pty::kBinaryAckLimit)
             co_return command_error("The connection stopped accepting data");
           co_return command_error(pty::kNotRunning);
         }});
}

}  // namespace terminal_io
