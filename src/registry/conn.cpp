/*
 * Turns a session id into the way its host is reached. lookup asks the built-in terminals first
 * and only then the host records, where a local host without a user means this computer and the
 * rest goes to System OpenSSH.
 */
#include "registry/conn.hpp"

#include "base/text.hpp"
#include "registry/state.hpp"

namespace conn {

bool is_local_host(std::string_view host) {
  host = text::trim_chars(host, text::kAsciiSpace);
  return host.empty() || host == "localhost" || host == "127.0.0.1";
}

bool is_local_target(std::string_view host, std::string_view user) {
  return is_local_host(host) && text::trim_chars(user, text::kAsciiSpace).empty();
}

std::shared_ptr<BuiltinTerminal> builtin(AppState& state, const std::string& id) {
  auto found = state.builtin_terminals.with([&](auto& m) -> std::shared_ptr<BuiltinTerminal> {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
  return found ? *found : nullptr;
}

std::expected<TerminalBackend::Ack, std::string> TerminalBackend::write_acked(std::string_view bytes,
                                                                            boost::asio::any_io_executor) {
  if (auto r = write(bytes); !r) return std::unexpected(r.error());
  return nullptr;
}

std::expected<SessionConn, std::string> lookup(AppState& state, const std::string& id) {
  if (auto t = builtin(state, id)) {
    // Copied before t is moved: braces evaluate from left to right, so reading t->session after
    // std::move(t) would go through an empty pointer.
    auto session = t->session;
    return Builtin{std::move(t), std::move(session)};
  }
  auto info = state.host_infos.with([&](auto& m) -> std::optional<HostConnectionInfo> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    // Returned as a copy, so the caller's record stays usable after the session has closed.
    return it->second;
  });
  if (!info) return std::unexpected(info.error());
  if (!*info) return std::unexpected(std::string(kNotConnected));
  if ((*info)->is_local()) return Local{std::move(**info)};
  return OpenSsh{std::move(**info)};
}

}  // namespace conn
