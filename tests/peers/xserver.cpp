#include "peers/xserver.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "peers/tools.hpp"
#include "support/process.hpp"

namespace peers {

XServer::XServer(const std::string& cookie, const std::string& screen) {
  // A folder of its own: a second server of the same test would otherwise wipe this one's files.
  static std::atomic<int> n{0};
  dir_ = testsupport::scratch_dir("xvfb-" + std::to_string(n++));
  auth_ = dir_ / "xauthority";
  const auto number = dir_ / "display";
  const std::string access = cookie.empty() ? "-listen tcp" : "-nolisten tcp -auth " + q(auth_.string());
  // -displayfd makes Xvfb take the first display whose lock and sockets are free, so tests
  // running side by side never share one. The cookie is in the file before Xvfb reads it.
  const std::string add = cookie.empty() ? "" : "xauth -q -f " + q(auth_.string()) + " add :0 . " + cookie + " && ";
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/bin/sh", "-c",
                               add + "exec Xvfb -displayfd 3 " + access + " -screen 0 " + screen + " 3>" +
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
  if (display_ < 0) return;
  if (cookie.empty()) {
    if (!daemon_->wait_port(tcp_port())) display_ = -1;
    return;
  }
  // Xauthority entries name their display: the one written before is moved to the real number.
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
  const int rc = std::system(("xauth -q -f " + q(auth_.string()) + " remove :0 && xauth -q -f " + q(auth_.string()) +
                              " add :" + std::to_string(display_) + " . " + cookie)
                                 .c_str());
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    ready = ::access(socket.c_str(), F_OK) == 0;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (rc != 0 || !ready) display_ = -1;
}

}  // namespace peers
