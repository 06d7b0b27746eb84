// The anchor of serve_start_bench: the least an HTTP server on Beast does before it can print
// its address (listen on loopback, print, answer requests one at a time).
#include <cstdio>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;

int main() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("http://127.0.0.1:%u/\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) continue;
    http::response<http::string_body> res(http::status::ok, req.version());
    res.body() = "ok";
    res.prepare_payload();
    http::write(socket, res, ec);
  }
}
