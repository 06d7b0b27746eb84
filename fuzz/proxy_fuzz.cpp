// An HTTP or SOCKS5 proxy's replies, sent over a loopback connection. The first byte picks the
// kind and whether credentials are offered; the rest is what the proxy answers.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include "input.hpp"
#include "sshclient/proxy.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Outside the extern "C" function: GCC gives a coroutine lambda there a name that clashes.
int run(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;  // the reply stays within the socket's buffer
  static asio::io_context io;
  static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  asio::write(server, asio::buffer(data + 1, size - 1));
  server.shutdown(tcp::socket::shutdown_send);
  const bool socks = data[0] & 1;
  sshclient::proxy::Credentials cred;
  if (data[0] & 2) cred.emplace("user", "secret");
  const std::string host = data[0] & 4 ? "198.51.100.7" : "target.example";
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    if (socks) (void)co_await sshclient::proxy::socks5_connect(client, host, 22, cred);
    else (void)co_await sshclient::proxy::http_connect(client, host, 22, cred);
  }, asio::detached);
  io.restart();
  io.run();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return run(data, size); }
