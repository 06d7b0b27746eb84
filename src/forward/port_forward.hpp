#pragma once
// Port forwards of a session: the start request's check, the choice of engine, the registry
// of running forwards (map 5) and the event of a forward that ended by itself.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "registry/state.hpp"
#include "sshclient/tunnel_forward.hpp"

namespace shell { class App; class Registrar; }
namespace sshclient { class SshSession; }

namespace port_forward {

inline constexpr const char* kExitEvent = "port-forward-exit";

std::string_view kind_name(ForwardKind k);

nlohmann::ordered_json to_ordered(const ForwardInfo& f);
void to_json(nlohmann::ordered_json& j, const ForwardInfo& f);

struct Spec {
  std::string local_host, remote_host;
  std::optional<std::string> saved_id;
  uint16_t local_port = 0, remote_port = 0;
  ForwardKind kind = ForwardKind::local;

  ForwardInfo info(const std::string& id, const std::string& session_id) const;
};

struct ForwardExitPayload {
  std::string id;
  std::optional<uint32_t> code;
  std::string message;
};
nlohmann::ordered_json to_ordered(const ForwardExitPayload& p);

std::expected<Spec, std::string> build_spec(const std::optional<std::string>& kind, uint16_t local_port,
                                            const std::optional<std::string>& local_host,
                                            const std::string& remote_host, uint16_t remote_port,
                                            const std::optional<std::string>& saved_id);
std::expected<void, std::string> validate_host(std::string_view label, std::string_view value);

// Puts a running forward into the registry and answers its description.
std::expected<ForwardInfo, std::string> register_forward(AppState& state, std::shared_ptr<ForwardHandle> handle);
// A forward that ended by itself: removed, and the event emitted when it was still registered.
void forward_ended(shell::App& app, const std::string& id, std::optional<uint32_t> code, const std::string& message);

boost::asio::awaitable<std::expected<ForwardInfo, std::string>> start_builtin(
    shell::App& app, std::shared_ptr<sshclient::SshSession> session, Spec spec, std::string session_id);

// The System OpenSSH engine's forwards.
inline constexpr auto kReadyLimit = std::chrono::seconds(20);
inline constexpr auto kReadyProbe = std::chrono::milliseconds(300);
inline constexpr std::size_t kCapturedMax = 8192, kCapturedKeep = 4096;
inline constexpr uint16_t kChildRows = 24, kChildCols = 120;

std::string bracket(const std::string& host);
std::string last_lines(const std::string& captured);
// Appends and trims to the last kCapturedKeep bytes, cut on a character boundary, past kCapturedMax.
void capture(std::string& captured, std::string_view chunk);
std::expected<void, std::string> check_local_port(uint16_t port);
std::vector<std::string> openssh_args(const Spec& spec, const HostConnectionInfo& info);
std::expected<ForwardInfo, std::string> start_openssh(shell::App& app, const HostConnectionInfo& info,
                                                      const Spec& spec, const std::string& session_id);

void register_commands(shell::Registrar& r);

}  // namespace port_forward
