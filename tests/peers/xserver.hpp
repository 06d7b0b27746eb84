#pragma once
// A real X server (Xvfb) on a display it picks itself: by default listening on TCP too and
// open to every client, so that a display named host:N reaches it; with `cookie` (32 hex
// digits) it listens on its Unix socket only and lets in only clients that present it.
#include <filesystem>
#include <memory>
#include <string>

#include "peers/daemon.hpp"

namespace peers {

class XServer {
 public:
  explicit XServer(const std::string& cookie = "", const std::string& screen = "640x480x24");
  int display() const { return display_; }  // -1 when it did not start
  int tcp_port() const { return 6000 + display_; }
  // The Xauthority file holding the cookie, written with xauth.
  const std::filesystem::path& auth_file() const { return auth_; }

 private:
  std::filesystem::path dir_, auth_;
  int display_ = -1;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace peers
