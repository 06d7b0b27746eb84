// The application with the test commands, served headless like `quenvel --serve`: prints the
// page's address and serves until SIGTERM or SIGINT. For browser tests and benchmarks.
#include <csignal>
#include <cstdio>

#include <boost/asio/signal_set.hpp>

#include "shell/assets.hpp"
#include "shell/plugins.hpp"
#include "support/test_commands.hpp"

int main() {
  shell::install_crash_handlers();
  shell::App app(shell::make_headless_loop());
  shell::register_shell_commands(app);
  testsupport::register_test_commands(app);
  app.build(testsupport::test_context());
  boost::asio::signal_set signals(app.runtime().io(), SIGINT, SIGTERM);
  signals.async_wait([&app](const boost::system::error_code& ec, int) {
    if (!ec) app.exit(0);
  });
  return app.run([](shell::App& a, shell::RunEvent ev) {
    if (ev != shell::RunEvent::Ready) return;
    std::printf("%s\n", a.page_url("main").c_str());
    std::fflush(stdout);
  });
}
