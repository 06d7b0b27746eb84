#include "shell/app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include <spdlog/spdlog.h>

#include "platform/paths.hpp"
#include "shell/dispatcher.hpp"
#include "shell/server.hpp"

namespace shell {

namespace {
constexpr const char* kPortFile = "bridge-port";

uint16_t read_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string s;
  in >> s;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || v == 0 || v > 65535) return 0;
  return static_cast<uint16_t>(v);
}
}  // namespace

App::App(std::unique_ptr<MainLoop> loop)
    : loop_(std::move(loop)), dispatcher_(std::make_unique<Dispatcher>()) {}

App::~App() {
  // An answer given just before the loop ended (the restart's own) still reaches its caller.
  if (server_) server_->drain(std::chrono::seconds(2));
  if (server_) server_->stop();
  if (runtime_) runtime_->stop();
  // Jobs posted after the loop ended hold the runtime's sockets: freed now, while it still
  // exists. The loop itself lives on to the end, as the members' teardown may still post.
  if (loop_) loop_->close();
}

Runtime& App::runtime() {
  std::lock_guard lk(runtime_mutex_);
  if (!runtime_) runtime_ = std::make_unique<Runtime>();
  return *runtime_;
}

std::filesystem::path App::data_dir() const { return platform::data_dir(ctx_.config.identifier); }
std::filesystem::path App::config_dir() const {
  return platform::config_dir(ctx_.config.identifier);
}

void App::build(AppContext ctx) {
  ctx_ = std::move(ctx);
  // The port is kept between runs: the page's origin, and with it its storage, stays the same.
  // The data folder and what is in it are this account's alone, a folder left open by an
  // earlier version included; a failure here shows again where a file inside is written.
  (void)platform::ensure_private_dir(data_dir(), 0700);
  const auto port_file = data_dir() / kPortFile;
  uint16_t preferred = read_port(port_file);
  auto server = start_server(*this, preferred);
  if (!server) fatal("building the application failed: " + server.error());
  server_ = std::move(*server);
  if (server_->port() != preferred) {
    const int fd = ::open(port_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string text = std::to_string(server_->port()) + "\n";
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  (void)::chmod(port_file.c_str(), 0600);
}

int App::run(std::function<void(App&, RunEvent)> on_event) {
  loop_->post([this, on_event] { on_event(*this, RunEvent::Ready); });
  int code = loop_->run();
  on_event(*this, RunEvent::Exit);
  return code;
}

void App::exit(int code) {
  loop_->post([this, code] { loop_->quit(code); });
}

void App::request_restart() {
  restart_.store(true);
  exit(0);
}

uint16_t App::port() const { return server_ ? server_->port() : 0; }

std::string App::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string App::page_url(const std::string& window) {
  return origin() + "/#token=" + tokens_.token_for(window);
}

bool App::allows(std::string_view key, std::string_view window, bool local_origin) const {
  return ctx_.authority && ctx_.authority->allows(key, window, local_origin);
}

void App::handle_call(IncomingCall call, ReplyFn reply, std::function<void()> handed) {
  // A refused call reaches neither the main loop nor the dispatcher.
  if (!allows(call.command, call.window, call.local_origin)) {
    reply({403, nlohmann::json(acl_refusal(call.command)).dump()});
    if (handed) handed();
    return;
  }
  loop_->post([this, call = std::move(call), reply = std::move(reply),
               handed = std::move(handed)]() mutable {
    deliver_call(std::move(call), std::move(reply));
    if (handed) handed();
  });
}

void App::handle_call_here(IncomingCall call, ReplyFn reply) {
  if (!allows(call.command, call.window, call.local_origin)) {
    reply({403, nlohmann::json(acl_refusal(call.command)).dump()});
    return;
  }
  deliver_call(std::move(call), std::move(reply));
}

void read_call_args(IncomingCall& call) {
  if (call.args_read) return;
  call.args_read = true;
  if (call.raw) return;
  auto parsed = parse_arguments(call.command, call.body);
  call.body.clear();
  call.body.shrink_to_fit();
  if (!parsed) {
    call.args_error = std::move(parsed.error());
    return;
  }
  call.args = std::move(*parsed);
}

void App::deliver_call(IncomingCall call, ReplyFn reply) {
  auto responder = std::make_shared<Responder>(std::move(reply));
  read_call_args(call);
  if (!call.args_error.empty()) {
    responder->answer(command_error(std::move(call.args_error)));
    return;
  }
  CommandCall cc{*this, call.command, call.window, std::move(call.args), {}, call.raw,
                 std::move(call.headers), responder};
  if (call.raw) cc.raw = std::move(call.body);
  std::string name = cc.name;
  if (!dispatcher_->dispatch(std::move(cc)))
    responder->answer(command_error("Command " + name + " not found"));
}

}  // namespace shell
