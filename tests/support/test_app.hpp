#pragma once
// The application in the test process itself: the real shell (server, permission check,
// dispatcher, main loop on a thread of its own) with the test commands, in scratch folders.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "support/process.hpp"

namespace testsupport {

class TestApp {
 public:
  explicit TestApp(const std::string& name);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  shell::App& app() { return *app_; }
  std::string origin() const { return app_->origin(); }
  std::string token(const std::string& window = "main") { return app_->tokens().token_for(window); }

  // POST /ipc/<key> with a JSON body, as the window's page does.
  HttpReply call(const std::string& key, const std::string& json = "{}",
                 const std::string& window = "main", std::vector<std::string> headers = {});
  // POST /ipc/<key> with a raw body and extra headers (e.g. "x-session-id: s1").
  HttpReply raw(const std::string& key, const std::string& bytes,
                std::vector<std::string> headers = {});

 private:
  std::filesystem::path home_;
  std::unique_ptr<shell::App> app_;
  std::thread main_;
};

std::string ipc_url(const std::string& origin, const std::string& key);

}  // namespace testsupport
