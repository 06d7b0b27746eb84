#pragma once
// A real X server (Xvfb) on a display it picks itself, listening on TCP so that a display
// named host:N reaches it.
#include <filesystem>
#include <memory>

#include "peers/daemon.hpp"

namespace peers {

class XServer {
 public:
  XServer();
  int display() const { return display_; }  // -1 when it did not start
  int tcp_port() const { return 6000 + display_; }

 private:
  std::filesystem::path dir_;
  int display_ = -1;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace peers
