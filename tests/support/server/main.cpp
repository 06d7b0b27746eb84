// The application with the test commands, served headless like `quenvel --serve`: prints the
// page's address and serves until SIGTERM or SIGINT. For browser tests and benchmarks.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <boost/asio/signal_set.hpp>

#include "app/commands.hpp"
#include "shell/assets.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"
#include "support/test_commands.hpp"

// --window: also open the real main window (GTK), for tests of the window commands and dialogs.
int main(int argc, char** argv) {
  shell::install_crash_handlers();
  const bool windowed = argc > 1 && std::strcmp(argv[argc - 1], "--window") == 0 &&
                        shell::window_system_available();
  shell::App app(windowed ? shell::make_window_loop() : shell::make_headless_loop());
  app.set_headless(!windowed);
  shell::register_shell_commands(app);
  testsupport::register_test_commands(app);
  // The windowed run also serves the core's commands, for tests of the native dialogs.
  if (windowed) lib::register_commands(app);
  app.build(testsupport::test_context());
  boost::asio::signal_set signals(app.runtime().io(), SIGINT, SIGTERM);
  signals.async_wait([&app](const boost::system::error_code& ec, int) {
    if (!ec) app.exit(0);
  });
  return app.run([](shell::App& a, shell::RunEvent ev) {
    if (ev != shell::RunEvent::Ready) return;
    if (!a.headless()) shell::create_window(a, a.config().windows.front());
    std::printf("%s\n", a.page_url("main").c_str());
    std::fflush(stdout);
  });
}
