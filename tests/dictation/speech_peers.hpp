#pragma once
// The speech APIs of OpenAI, Gemini and xAI on loopback: one HTTPS server with a certificate for
// the three real host names from a test CA, behind a CONNECT proxy, answering as each test says.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "dictation/cloud.hpp"
#include "peers/https_peer.hpp"

namespace testsupport {

namespace cloud = dictation::cloud;
namespace fs = std::filesystem;

// The error a dictation command answers with, as the page reads it.
inline std::string dictation_error(const std::string& code, const std::string& message) {
  return nlohmann::json{{"code", code}, {"message", message}}.dump();
}

// The three API hosts behind one HTTPS server and a CONNECT proxy, answers scripted per test.
class SpeechPeers {
 public:
  explicit SpeechPeers(const fs::path& dir)
      : ca_(dir, "speech-ca"),
        https_(ca_.issue("speech", {std::string(cloud::kOpenAiHost), std::string(cloud::kGeminiHost), std::string(cloud::kXaiHost)}),
               [this](const peers::HttpRequest&) {
                 std::lock_guard lk(m_);
                 return answer_;
               }),
        proxy_(https_.port()) {}
  std::vector<std::string> env() const {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    return {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=", "all_proxy=", "ALL_PROXY=",
            "SSL_CERT_FILE=" + ca_.cert().string(), "SSL_CERT_DIR="};
  }
  void answer(peers::HttpAnswer a) {
    std::lock_guard lk(m_);
    answer_ = std::move(a);
    https_.clear();
    proxy_.clear();
  }
  peers::HttpsPeer& https() { return https_; }
  peers::ConnectProxy& proxy() { return proxy_; }

 private:
  std::mutex m_;
  peers::HttpAnswer answer_;
  peers::TestCa ca_;
  peers::HttpsPeer https_;
  peers::ConnectProxy proxy_;
};

// This process's environment for the client, put back afterwards.
class Environment {
 public:
  explicit Environment(const std::vector<std::string>& vars) {
    for (const auto& kv : vars) {
      const auto eq = kv.find('=');
      names_.push_back(kv.substr(0, eq));
      ::setenv(names_.back().c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  ~Environment() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace testsupport
