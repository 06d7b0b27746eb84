#pragma once
// A host-key interface for tests against servers they started themselves: every new key is
// trusted and no sign-in question is answered.
#include <boost/asio/awaitable.hpp>

#include "sshclient/records.hpp"

namespace testsupport {

struct TrustingUi : sshclient::connect::HostKeyUi {
  boost::asio::awaitable<bool> confirm_new(sshclient::connect::HostKeyInfo, shell::CancellationToken) override {
    co_return true;
  }
  void notify_changed(sshclient::connect::HostKeyInfo) override {}
  boost::asio::awaitable<sshclient::connect::AuthAnswer> ask_auth(sshclient::connect::AuthPrompt,
                                                                  shell::CancellationToken) override {
    co_return std::nullopt;
  }
};

}  // namespace testsupport
