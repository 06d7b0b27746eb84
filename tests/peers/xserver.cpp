#include "peers/xserver.hpp"

#include <chrono>
#include <thread>

#include "peers/tools.hpp"
#include "support/process.hpp"

namespace peers {

XServer::XServer() {
  dir_ = testsupport::scratch_dir("xvfb");
  const auto number = dir_ / "display";
  // -displayfd makes Xvfb take the first display whose lock and sockets are free, so tests
  // running side by side never share one.
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec Xvfb -displayfd 3 -listen tcp -screen 0 640x480x24 3>" +
                                   q(number.string())},
      dir_ / "xvfb.log");
  for (int i = 0; i < 500; ++i) {
    auto text = read_file(number);
    if (!text.empty() && text.back() == '\n') {
      display_ = std::stoi(text);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (display_ >= 0 && !daemon_->wait_port(tcp_port())) display_ = -1;
}

}  // namespace peers
