#pragma once
// One hop over a connected byte stream: the SSH handshake with our preferences, the host-key
// check against known_hosts with its questions, and sign-in.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sshclient/connect.hpp"

namespace sshclient::connect {

// What the server's first KEXINIT offered, read before libssh consumes it.
struct ServerOffer {
  std::vector<std::string> kex, host_keys;
};
std::optional<ServerOffer> parse_server_hello(std::string_view bytes, bool* complete);

ConnectError describe_handshake_error(const std::string& library_text, const ConnectParams& hop);

boost::asio::awaitable<std::expected<std::shared_ptr<Hop>, ConnectError>> establish(
    Strand strand, int fd, const ConnectParams& hop, std::shared_ptr<HostKeyUi> ui,
    shell::CancellationToken cancel, StopSignal& stop,
    std::chrono::steady_clock::duration handshake_limit = kHandshakeLimit);

// The protocol names of the methods a server accepts, "none" left out.
std::vector<std::string> method_names(int methods);

}  // namespace sshclient::connect
