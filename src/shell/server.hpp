#pragma once
// The bridge on loopback: the page's assets, POST /ipc/<command> and the /events WebSocket.
// The only place that knows HTTP. A call from a page of another origin (its Origin header)
// is answered 403 with the permission refusal, token or not; our own page without its token
// gets 401. The event socket is the page's listener: a window without the
// "plugin:event|listen" grant has it closed with code 1008 and the refusal text as reason.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace shell {

class App;

// Largest request body we read (raw uploads come in chunks well below it).
inline constexpr std::size_t kMaxRequestBody = 64u * 1024 * 1024;

class Server {
 public:
  virtual ~Server() = default;
  virtual uint16_t port() const = 0;
  virtual void stop() = 0;
};

// Binds 127.0.0.1:preferred, or a free port when that is taken (or 0).
std::expected<std::unique_ptr<Server>, std::string> start_server(App& app, uint16_t preferred);

}  // namespace shell
