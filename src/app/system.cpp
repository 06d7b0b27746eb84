#include "app/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_check.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/dispatcher.hpp"

namespace sys {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kStateFileMode = 0600;
constexpr size_t kReadChunk = 64 * 1024;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes the whole text to `tmp` and makes it durable before anything points at it.
std::expected<void, std::string> write_durably(const fs::path& tmp, std::string_view text) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kStateFileMode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  return written;
}

// The rename is only durable once the folder's entry is on disk too; failing that is not an
// error of the save (the data is already whole in one of the two names).
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<fs::path, std::string> state_file(const fs::path& data_dir) {
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data folder is known");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected("Failed to create dir: " + ec.message());
  return data_dir / kStateFileName;
}

std::expected<std::string, std::string> load_app_state(const fs::path& data_dir) {
  auto path = state_file(data_dir);
  if (!path) return std::unexpected(path.error());
  // A save cut short (the program killed mid-write) leaves its half-written copy; saves run on
  // this same thread, so none is writing it now.
  fs::path tmp = *path;
  tmp += ".tmp";
  (void)::unlink(tmp.c_str());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::string("{}");
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Failed to read state: " + errno_text(errno));
  std::string text;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected("Failed to read state: " + errno_text(err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::expected<bool, std::string> save_app_state(const fs::path& data_dir,
                                                std::string_view state_json) {
  if (auto checked = shell::check_json(state_json); !checked)
    return std::unexpected("Refusing to save invalid state: " + checked.error());
  auto path = state_file(data_dir);
  if (!path) return std::unexpected(path.error());
  fs::path tmp = *path;
  tmp += ".tmp";
  if (auto w = write_durably(tmp, state_json); !w)
    return std::unexpected("Failed to write state: " + w.error());
  if (::rename(tmp.c_str(), path->c_str()) != 0)
    return std::unexpected("Failed to write state: " + errno_text(errno));
  sync_folder(path->parent_path());
  return true;
}

namespace {
struct SaveArgs {
  std::string state_json;
  static constexpr auto fields() { return std::tuple{shell::arg("stateJson", &SaveArgs::state_json)}; }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync("load_app_state", [](shell::CommandCall& call, shell::NoArgs&) -> shell::CommandResult {
    auto text = load_app_state(call.app.data_dir());
    if (!text) return shell::command_error(text.error());
    return nlohmann::json(std::move(*text));
  });
  r.sync("save_app_state", [](shell::CommandCall& call, shell::NoArgs&) -> shell::CommandResult {
    // The state is megabytes: taken out of the arguments rather than copied; the reader gives
    // the error of anything else.
    std::string state_json;
    auto it = call.args.find("stateJson");
    if (!call.is_raw && it != call.args.end() && it->is_string()) {
      state_json = std::move(it->get_ref<std::string&>());
    } else {
      auto a = call.reader().read<SaveArgs>();
      if (!a) return shell::command_error(std::move(a.error()));
      state_json = std::move(a->state_json);
    }
    auto saved = save_app_state(call.app.data_dir(), state_json);
    if (!saved) return shell::command_error(saved.error());
    return nlohmann::json(*saved);
  });
}

}  // namespace sys
