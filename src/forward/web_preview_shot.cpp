// Screenshots of a preview's page view: the window is brought to the front, the view's visible
// part is taken through the web view's own snapshot, cut to its monitor and kept as a PNG.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/window.hpp"
#include "shell/window_module.hpp"
#include "sshclient/wire.hpp"
#include "forward/web_preview.hpp"
#include "forward/web_preview_main.hpp"

namespace fs = std::filesystem;

namespace web_preview {

namespace {

// The window is drawn on top before its page is taken.
constexpr auto kSettleTime = std::chrono::milliseconds(300);
// Names taken in the same millisecond move on to the next one.
constexpr int kNameAttempts = 64;

// A system clock set before 1970 would give a negative count, which becomes 0.
int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

// Called before each use: create_directories does nothing for a folder that exists, so only a real
// failure gives an error.
std::expected<fs::path, std::string> screenshot_dir(shell::App& app) {
  const fs::path dir = app.data_dir() / kScreenshotFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Couldn't create " + text::lossy_utf8(dir.string()) + ": " + ec.message());
  return dir;
}

// Written to a file of its own: a second picture in the same millisecond never replaces the
// first.
std::expected<fs::path, std::string> write_new_file(const fs::path& dir, int64_t ms,
                                                    const std::string& png) {
  // If preview-1000.png is taken, the next try is preview-1001.png, and so on for kNameAttempts
  // names.
  for (int i = 0; i < kNameAttempts; ++i) {
    const fs::path file = dir / screenshot_name(ms + i);
    // O_EXCL makes the test for an existing file and its creation one step, so two captures at
    // once can't both get the same name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name is worth another try; other errors, such as a full disk, would come back
    // for the next name too.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected("Couldn't save the screenshot: " + std::string(std::strerror(errno)));
    std::size_t off = 0;
    while (off < png.size()) {
      const ssize_t n = ::write(fd, png.data() + off, png.size() - off);
      // Interrupted by a signal before anything was written, so the same piece is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Kept before close, which could overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return std::unexpected("Couldn't save the screenshot: " + why);
      }
      // write may take fewer bytes than offered; the next round goes on from there.
      off += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so the file counts as saved after
    // this succeeds.
    if (::close(fd) != 0)
      return std::unexpected("Couldn't save the screenshot: " + std::string(std::strerror(errno)));
    return file;
  }
  return std::unexpected(std::string("Couldn't save the screenshot: too many in one moment"));
}

struct ShotArgs {
  std::string label;
  // Doesn't affect the capture; it is passed on in the record for whoever receives the event.
  bool attach = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("label", &ShotArgs::label), shell::arg("attach", &ShotArgs::attach)};
  }
};

// A copy of what the capture needs, so that work on the blocking pool doesn't depend on the
// command's arguments. The application is held by plain pointer and must outlive the job.
struct ShotJob {
  shell::App* app;
  std::string label;
  bool attach;
};

using Shot = std::expected<nlohmann::ordered_json, std::string>;

// On the blocking pool: the whole capture, each window step on the main loop. The record
// keeps its key order.
Shot take_screenshot(const ShotJob& job) {
  // Runs in a fixed order: check the page, prepare the folder, raise the window, wait, capture,
  // save, announce. A failure ends it at that step, so the event goes out only for a picture that
  // is on disk.
  shell::App& app = *job.app;
  const std::string label = job.label;
  // Comes first, so an unknown or closed preview fails before a folder is made or a window moved.
  // A page without an address yet gives an empty one.
  auto url = on_main_loop<std::string>(app, [label]() -> std::expected<std::string, std::string> {
    if (auto found = page_webview(label); !found) return std::unexpected(found.error());
    if (!shell::window_exists(label)) return std::unexpected(std::string(kPreviewClosed));
    return module()->page_uri(label).value_or("");
  });
  if (!url) return std::unexpected(url.error());
  // Taken before the window is raised, so the file name tells when the capture began and not when
  // it was written.
  const int64_t ms = now_ms();
  auto dir = screenshot_dir(app);
  if (!dir) return std::unexpected(dir.error());

  auto raised = on_main_loop<bool>(app, [label]() -> std::expected<bool, std::string> {
    // Failures here are left to the capture: the picture shows what the screen shows.
    auto minimised = shell::window_op(label, shell::WindowOp::IsMinimized);
    // The query can fail as well as answer no; the window is restored only on a clear yes.
    if (minimised && *minimised) shell::unminimize_window(label);
    shell::focus_window(label);
    return true;
  });
  if (!raised) return std::unexpected(raised.error());
  // This holds up a thread of the blocking pool and not the main loop, which needs the time to
  // draw the window.
  std::this_thread::sleep_for(kSettleTime);

  // The snapshot finishes after this step has returned, so the reply function is handed on to the
  // module instead of being answered here. The page view is checked again because the window may
  // have been closed during the pause.
  auto shot = answer_from_main_loop<shell::PreviewShot>(app, [label](auto reply) {
    if (!module() || !module()->has_page_view(label))
      return reply(std::unexpected(std::string(kPreviewClosed)));
    module()->snapshot_page(label, std::move(reply));
  });
  if (!shot) return std::unexpected(shot.error());
  auto file = write_new_file(*dir, ms, shot->png);
  if (!file) return std::unexpected(file.error());

  nlohmann::ordered_json s;
  s["path"] = text::lossy_utf8(file->string());
  s["url"] = text::lossy_utf8(*url);
  s["width"] = static_cast<uint32_t>(shot->width);
  s["height"] = static_cast<uint32_t>(shot->height);
  s["attach"] = job.attach;
  // The main window gets the same record that the command returns, so both carry the same path and
  // address.
  app.emit_ordered_to("main", kScreenshotEvent, s);
  return s;
}

}  // namespace

// Negative times count as 0, so -5 gives "preview-0.png".
std::string screenshot_name(int64_t ms) {
  return "preview-" + std::to_string(ms < 0 ? 0 : ms) + ".png";
}

// Resolving both paths follows links and removes "..", so a link inside the folder is judged by
// the file it points to. A path that doesn't exist fails at this step.
std::expected<std::string, std::string> read_image(const fs::path& folder, std::string_view path) {
  std::error_code ec;
  const fs::path dir = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path file = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::unexpected("Screenshot not found: " + ec.message());
  // Component by component: "web-previews-old" is not inside "web-previews".
  auto f = file.begin();
  // Walks both paths together; the file must match the folder's components right to the folder's
  // end.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return std::unexpected(std::string("Only preview screenshots can be read"));
  // Nothing is left after the folder's components, so the path is the folder itself and not a file
  // in it.
  if (f == file.end()) return std::unexpected(std::string("Only preview screenshots can be read"));
  auto bytes = files::read_whole(file);
  if (!bytes) return std::unexpected(std::string(std::strerror(bytes.error())));
  return sshclient::wire::base64_encode(*bytes, true);
}

void register_screenshot_commands(shell::Registrar& r) {
  r.async<ShotArgs>("web_preview_screenshot", [](shell::CommandCall& call, ShotArgs& a)
                                                  -> boost::asio::awaitable<shell::CommandResult> {
    auto job = ShotJob{&call.app, a.label, a.attach};
    // The capture sleeps and waits for the main loop, so it runs on the blocking pool while this
    // coroutine is suspended.
    auto capture = shell::run_blocking(call.app.runtime().blocking(),
                                       [job] { return take_screenshot(job); });
    auto shot = co_await std::move(capture);
    if (!shot) co_return shell::command_error(shot.error());
    // Replaces invalid UTF-8, where the default setting of dump would throw.
    call.responder->answer_json_text(shot->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    co_return shell::CommandResult(nullptr);
  });

  r.sync<shell::PathArgs>("web_preview_read_image", [](shell::CommandCall& call,
                                                       shell::PathArgs& a) -> shell::CommandResult {
    // Also creates the folder when needed, so read_image can resolve it even before the first
    // screenshot.
    auto dir = screenshot_dir(call.app);
    if (!dir) return shell::command_error(dir.error());
    auto image = read_image(*dir, a.path);
    if (!image) return shell::command_error(image.error());
    return nlohmann::json(*image);
  });
}

}  // namespace web_preview
