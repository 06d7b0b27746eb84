// Revealing through a session bus: a private dbus-daemon, and on it a small object that
// speaks the file manager's org.freedesktop.FileManager1 interface and notes what it was asked
// to show (no file manager is installed here).
#ifdef QUENVEL_WINDOW
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/desktop.hpp"
#include "support/process.hpp"

extern char** environ;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class SessionBus {
 public:
  // Starts a private daemon whose standard output is a pipe and takes the bus address from the
  // line it prints there.
  SessionBus() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child needs only the write end, already duplicated onto descriptor 1, so it drops the
    // read end.
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", nullptr};
    if (::posix_spawnp(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("no dbus-daemon");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char buf[512] = {};
    // Blocks until the daemon has printed its address, so the bus is there once the constructor
    // returns. The parent's write end is closed first: if the daemon dies early, this read sees
    // end of file instead of hanging.
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    // A failed read gives -1, which becomes an empty address; the test's "unix:" check then
    // reports it.
    address_ = std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~SessionBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class FileManagerObject {
 public:
  // Returns only after run() has set ready_, so ok() has its final value and loop_ is set by then.
  // Both are written before the mutex is taken there, which makes them visible here.
  explicit FileManagerObject(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~FileManagerObject() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  // Gives the core up to 10 seconds to call ShowItems. On a timeout the list is still empty, so
  // the caller's comparison fails rather than hangs.
  std::vector<std::string> wait_shown() {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !shown_.empty(); });
    return shown_;
  }

 private:
  // Runs on thread_, inside the main loop, while the test's thread may be waiting in wait_shown();
  // shown_ is therefore set under the mutex.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FileManagerObject*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      // "as" hands over a new iterator that must be freed, while "&s" only borrows strings owned
      // by params, so the URIs are copied out.
      g_variant_get(params, "(as&s)", &it, &startup);
      std::vector<std::string> uris;
      for (const gchar* u; g_variant_iter_next(it, "&s", &u);) uris.emplace_back(u);
      g_variant_iter_free(it);
      {
        std::lock_guard lk(self->m_);
        self->shown_ = uris;
      }
      self->cv_.notify_all();
    }
    // Null stands for an empty reply. A caller that waits for an answer would otherwise sit until
    // its timeout.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default at registration, so
    // this comes before connecting and must be the context loop_ runs.
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    // The message-bus flag makes GLib send the Hello call, without which the daemon would refuse
    // RequestName.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (conn && g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1",
                                                  info->interfaces[0], &vtable, this, nullptr, nullptr)) {
      // The name is requested after the object is registered, so a call sent to that name finds
      // its handler.
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        ok_ = true;
        g_variant_unref(r);
      }
    }
    if (err) g_error_free(err);
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lk(m_);
      ready_ = true;
    }
    cv_.notify_all();
    if (ok_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    if (conn) g_object_unref(conn);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool ok_ = false;
  GMainLoop* loop_ = nullptr;
  // Guarded by m_; a later call replaces the earlier list.
  std::vector<std::string> shown_;
};

}  // namespace

TEST(RevealOverDbus, AsksTheFileManagerToSelectTheItem) {
  // Declared first and so destroyed last: the core goes before the file manager object, and both
  // before the daemon they talk to.
  SessionBus bus;
  ASSERT_TRUE(bus.address().starts_with("unix:")) << bus.address();
  FileManagerObject fm(bus.address());
  ASSERT_TRUE(fm.ok());
  auto home = testsupport::scratch_dir("reveal-dbus");
  const fs::path item = home / "it's a \"folder\"";
  fs::create_directories(item);
  // The core finds the private bus through its environment.
  testsupport::ServedCore core(home, {}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  auto r = core.call("reveal_local_path", json({{"path", item.string()}}).dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fm.wait_shown(), std::vector<std::string>{platform::file_uri(fs::canonical(item))});
  // The apostrophe, spaces and double quotes must be escaped as %27, %20 and %22.
  EXPECT_NE(platform::file_uri(item).find("it%27s%20a%20%22folder%22"), std::string::npos);
}
#endif
