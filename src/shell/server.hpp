#pragma once
// The bridge on loopback: the page's assets, POST /ipc/<command> and the /events WebSocket.
// The only place that knows HTTP. A call from a page of another origin (its Origin header)
// is answered 403 with the permission refusal, token or not; our own page without its token
// gets 401. The event socket is the page's listener: a window without the
// "plugin:event|listen" grant has it closed with code 1008 and the refusal text as reason.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace shell {

class App;

// Largest bodies read, by kind: raw bytes (the page's upload pieces are 2 MiB) and JSON
// arguments (the largest is a file saved from the editor, which opens files of up to 5 MiB).
// Longer bodies are answered 413, longer request heads 431.
inline constexpr std::size_t kMaxRawBody = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxJsonBody = 8u * 1024 * 1024;
inline constexpr std::size_t kMaxRequestHead = 16u * 1024;
// Connections that have shown no token: at most this many (the oldest gives way to a new
// one), each with this long for a request head.
inline constexpr std::size_t kMaxUnauthenticated = 64;
inline constexpr std::chrono::seconds kUnauthenticatedHeadLimit{10};
// What one event socket may have queued; terminal output waits while every socket is over it,
// and a socket that stays over it this long is closed (code 1013) so that its page reconnects.
inline constexpr std::size_t kEventQueueLimit = 4u * 1024 * 1024;
inline constexpr std::chrono::seconds kEventStallLimit{10};
// Past this, a socket is closed at once: other pages read on, so its queue would only grow.
inline constexpr std::size_t kEventQueueDropLimit = 4 * kEventQueueLimit;

class Server {
 public:
  virtual ~Server() = default;
  virtual uint16_t port() const = 0;
  virtual void stop() = 0;
  // Waits, at most `limit`, until the commands' answers already given are written out.
  virtual void drain(std::chrono::milliseconds limit) = 0;
};

// Binds 127.0.0.1:preferred, or a free port when that is taken (or 0).
std::expected<std::unique_ptr<Server>, std::string> start_server(App& app, uint16_t preferred);

}  // namespace shell
