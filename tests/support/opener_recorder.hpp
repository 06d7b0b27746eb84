#pragma once
// The real xdg-open hands what it opens to $BROWSER when no desktop is running; this one
// writes down the arguments it got, one a line, and the test waits for that file to be whole.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

struct OpenerRecorder {
  std::filesystem::path dir = scratch_dir("opener-browser");
  std::filesystem::path script = dir / "browser.sh";
  std::filesystem::path log = dir / "opened.txt";
  OpenerRecorder() {
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> "
                          << log.string() << ".part && mv " << log.string() << ".part "
                          << log.string() << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> env() const {
    return {"BROWSER=" + script.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  }
  // What the handler was given, once it ran (the file appears whole, by a rename).
  std::string wait_opened() {
    for (int i = 0; i < 600 && !std::filesystem::exists(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(log);
    return ss.str();
  }
};

}  // namespace testsupport
