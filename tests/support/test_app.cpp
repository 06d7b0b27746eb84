/*
 * Runs the application inside the test process and sends it real HTTP requests. The constructor
 * points the XDG folders into a scratch folder, registers the commands, builds the app and only
 * then starts its main loop on a second thread. The call and raw helpers both post through ipc_url
 * with a window's token and differ in the content type they declare.
 */
#include "support/test_app.hpp"

#include <curl/curl.h>
#include <stdlib.h>

#include "shell/dispatcher.hpp"
#include "shell/plugins.hpp"
#include "support/test_commands.hpp"

namespace testsupport {

// Escaping keeps the key one path segment: "a/b" is sent as "a%2Fb". The escaped buffer belongs to
// curl, hence curl_free.
std::string ipc_url(const std::string& origin, const std::string& key) {
  char* esc = curl_easy_escape(nullptr, key.c_str(), static_cast<int>(key.size()));
  std::string url = origin + "/ipc/" + esc;
  curl_free(esc);
  return url;
}

TestApp::TestApp(const std::string& name) : home_(scratch_dir(name)) {
  // The bridge keeps its port file in the data folder: one of our own.
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  app_ = std::make_unique<shell::App>(shell::make_headless_loop());
  shell::register_shell_commands(*app_);
  register_test_commands(*app_);
  app_->build(test_context());
  main_ = std::thread([this] { app_->run([](shell::App&, shell::RunEvent) {}); });
}

// The loop's thread uses the app, so it must be joined before the app is freed. The folder goes
// last, and the error code keeps a failed removal from throwing out of a destructor.
TestApp::~TestApp() {
  app_->exit(0);
  main_.join();
  app_.reset();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

HttpReply TestApp::call(const std::string& key, const std::string& json, const std::string& window,
                        std::vector<std::string> headers) {
  headers.push_back("Authorization: Bearer " + token(window));
  headers.push_back("Content-Type: application/json");
  return http("POST", ipc_url(origin(), key), headers, json);
}

HttpReply TestApp::raw(const std::string& key, const std::string& bytes,
                       std::vector<std::string> headers) {
  headers.push_back("Authorization: Bearer " + token());
  headers.push_back("Content-Type: application/octet-stream");
  return http("POST", ipc_url(origin(), key), headers, bytes);
}

}  // namespace testsupport
