#include "app/lib.hpp"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <future>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app/commands.hpp"
#include "app/launch.hpp"
#include "dictation/commands.hpp"
#include "terminal/pty.hpp"
#include "sshclient/session.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/plugins.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"
#include "ssh/ssh.hpp"
#include "update/relaunch.hpp"
#include "update/updater.hpp"

namespace lib {

namespace {

// Beyond the goodbyes' own limit, how long shutdown waits for a runtime that has stalled.
constexpr auto kGoodbyeGuard = std::chrono::seconds(1);

// The context is large generated data; it is made on a thread with a roomy stack.
std::optional<shell::AppContext> make_context_on_startup_thread() {
  struct Job {
    std::optional<shell::AppContext> ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    shell::catch_panic([&] { j->ctx = shell::make_context(shell::AssetStore::embedded()); });
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.ctx);
}

void configure_logging() {
  // No receiver unless asked for: the log is for developers.
  const char* level = std::getenv("QUENVEL_LOG");
  // Standard output carries only the page's address in headless mode.
  spdlog::set_default_logger(spdlog::stderr_color_mt("quenvel"));
  spdlog::set_level(level ? spdlog::level::from_str(level) : spdlog::level::off);
}

// Runs the goodbyes on the runtime; the task keeps its own limit, the wait here only guards
// against a runtime that no longer runs it.
void say_goodbyes(shell::App& app, std::optional<boost::asio::awaitable<void>> goodbyes) {
  if (!goodbyes) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  boost::asio::co_spawn(app.runtime().io(), std::move(*goodbyes),
                        [done](std::exception_ptr) { done->set_value(); });
  (void)finished.wait_for(sshclient::kShutdownGoodbyeLimit + kGoodbyeGuard);
}

void on_run_event(shell::App& app, shell::RunEvent ev) {
  switch (ev) {
    case shell::RunEvent::Ready: {
      if (!app.headless()) {
        for (const auto& w : app.config().windows)
          if (w.create) shell::create_window(app, w);
      } else {
        std::printf("%s\n", app.page_url("main").c_str());
        std::fflush(stdout);
      }
      if (auto r = setup(app); !r) {
        // The program cannot run without its setup: log it and end, window or not.
        shell::write_crash_log(shell::panic_description("Failed to setup app: " + r.error(),
                                                        std::source_location::current()));
        std::fflush(nullptr);
        std::_Exit(101);
      }
      // A restart waits for this before it lets the old program go.
      update::report_started();
      break;
    }
    case shell::RunEvent::ExitRequested:
      break;
    case shell::RunEvent::Exit:
      shutdown(app);
      break;
  }
}

}  // namespace

Options parse_options(std::vector<std::string>& args) {
  Options o;
  std::erase_if(args, [&](const std::string& a) {
    if (a == "--serve") return o.serve = true;
    return false;
  });
  return o;
}

void register_states(shell::App& app) {
  app.manage(std::make_shared<AppState>());
  app.manage(std::make_shared<TransferState>());
  app.manage(std::make_shared<AcpState>());
  app.manage(std::make_shared<WebPreviewState>());
  app.manage(std::make_shared<DictationState>());
}

std::expected<void, std::string> setup(shell::App& app) {
  const auto& c = app.config();
  update::Settings s;
  s.endpoint = c.updater.endpoints.empty() ? std::string() : c.updater.endpoints.front();
  s.pubkey = c.updater.pubkey;
  s.require_signed_version = c.updater.require_signed_version;
  s.running_version = c.version;
  s.program = update::program_path();
  if (auto r = update::register_updater(app, std::move(s)); !r) return std::unexpected(r.error());
  // The ssh:// scheme needs nothing at start: its desktop entry is written and read only by the
  // link-handler commands. Key files left by a run that ended without its shutdown go now.
  ssh::sweep_key_files();
  return {};
}

void shutdown(shell::App& app) {
  acp::shutdown(app);
  dictation::shutdown(app);
  say_goodbyes(app, pty::close_all_sessions(app.state<AppState>()));
  ssh::sweep_key_files();
}

int run(int argc, char** argv, const BuildSettings& build) {
  // A few malloc arenas for all threads: each thread that parsed a large call would otherwise
  // keep its own arena, and the memory freed in it, for the rest of the run.
  ::mallopt(M_ARENA_MAX, 4);
  // Before anything can start a child that would inherit it.
  update::adopt_start_report();
  configure_logging();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Options opts = parse_options(args);
  // Launch arguments are queued first; then a running instance takes them, or we are it.
  std::vector<std::string> launch_argv{argc > 0 ? argv[0] : ""};
  launch_argv.insert(launch_argv.end(), args.begin(), args.end());
  launch::queue_startup_args(launch_argv);
  std::error_code cwd_ec;
  auto claim = shell::single_instance::claim(
      shell::single_instance::folder(shell::AppConfig{}.identifier),
      {launch_argv, std::filesystem::current_path(cwd_ec).string()});
  if (claim.handed_off) return 0;
  if (!claim.first) {
    if (claim.other_running) {
      std::fprintf(stderr, "quenvel is already running but did not take the arguments: %s\n",
                   claim.error.c_str());
      return 1;
    }
    // Without a usable runtime folder we still run, only without the single instance.
    std::fprintf(stderr, "quenvel: running without the single-instance check: %s\n",
                 claim.error.c_str());
  }

  // Served with a display, the toolkit's loop runs for the preview windows a page may open;
  // the core stays headless otherwise (no window of its own, the dialog provider).
  const bool display = shell::window_system_available();
  const bool windowed = !opts.serve && display;
  int code = 0;
  bool restart = false;
  {
    shell::App app(display ? shell::make_window_loop() : shell::make_headless_loop());
    app.set_headless(!windowed);
    register_states(app);
    shell::register_shell_commands(app);
    register_commands(app);

    auto ctx = make_context_on_startup_thread();
    if (!ctx) {
      std::fprintf(stderr,
                   "error while running quenvel: the generated application context failed "
                   "during creation\n");
      std::exit(101);
    }
    ctx->config.version = build.version;
    ctx->package.version = shell::parse_version(build.version);
    ctx->config.updater.endpoints = {build.update_endpoint};
    ctx->config.updater.pubkey = build.update_pubkey;
    app.build(std::move(*ctx));
    if (claim.first)
      claim.first->listen(app, [](shell::App& a, shell::single_instance::Handoff h) {
        launch::second_instance(a, h.args, h.cwd);
      });

    boost::asio::signal_set signals(app.runtime().io(), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
      if (!ec) app.exit(0);
    });

    code = app.run(on_run_event);
    if (claim.first) claim.first->stop();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    restart = app.restart_requested();
  }
  // The old process's sockets, threads and the single-instance lock are gone before the new one
  // starts, so it takes the lock instead of handing its arguments to us.
  claim.first.reset();
  if (restart) {
    auto updater = update::registered_updater();
    const int restarted = update::relaunch(argv, updater ? updater->installed() : std::nullopt);
    // Still here with a failure (relaunch said why): no clean end.
    return restarted;
  }
  return code;
}

}  // namespace lib
