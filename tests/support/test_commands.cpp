#include "support/test_commands.hpp"

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/assets.hpp"
#include "base/blocking.hpp"
#include "shell/dispatcher.hpp"
#include "shell/raw_call.hpp"

namespace testsupport {

namespace asio = boost::asio;
using nlohmann::json;
using shell::CommandCall;
using shell::CommandKind;
using shell::CommandResult;
using shell::command_error;

namespace {

// Reads each argument in turn and stops at the first failure, as every command does.
#define READ(var, ...)                \
  auto var = (__VA_ARGS__);           \
  if (!var) co_return command_error(var.error())
#define READ_SYNC(var, ...)           \
  auto var = (__VA_ARGS__);           \
  if (!var) return command_error(var.error())

template <class T>
json opt_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

CommandResult resize(CommandCall& c) {
  auto a = c.reader();
  READ_SYNC(session, a.required<std::string>("sessionId"));
  READ_SYNC(cols, a.required<uint16_t>("cols"));
  READ_SYNC(rows, a.required<uint16_t>("rows"));
  return json{{"sessionId", *session}, {"cols", *cols}, {"rows", *rows}};
}

asio::awaitable<CommandResult> optional_args(CommandCall& c) {
  auto a = c.reader();
  READ(session, a.required<std::string>("sessionId"));
  READ(port, a.optional<uint16_t>("port"));
  READ(cols, a.optional<uint16_t>("cols"));
  READ(rows, a.optional<uint16_t>("rows"));
  co_return json{{"sessionId", *session},
                 {"port", opt_json(*port)},
                 {"cols", opt_json(*cols)},
                 {"rows", opt_json(*rows)}};
}

// One optional argument of each type; the answer names the ones that were present.
CommandResult types(CommandCall& c) {
  auto a = c.reader();
  json out = json::object();
  READ_SYNC(text, a.optional<std::string>("text"));
  if (*text) out["text"] = **text;
  READ_SYNC(flag, a.optional<bool>("flag"));
  if (*flag) out["flag"] = **flag;
  READ_SYNC(small, a.optional<uint8_t>("small"));
  if (*small) out["small"] = **small;
  READ_SYNC(mid, a.optional<uint32_t>("mid"));
  if (*mid) out["mid"] = **mid;
  READ_SYNC(big, a.optional<uint64_t>("big"));
  if (*big) out["big"] = **big;
  READ_SYNC(size, a.optional<std::size_t>("size"));
  if (*size) out["size"] = **size;
  READ_SYNC(real, a.optional<double>("real"));
  if (*real) out["real"] = **real;
  READ_SYNC(list, a.optional<std::vector<std::string>>("list"));
  if (*list) out["list"] = **list;
  READ_SYNC(pairs, a.optional<std::vector<std::pair<std::string, std::string>>>("pairs"));
  if (*pairs) {
    json p = json::array();
    for (const auto& [k, v] : **pairs) p.push_back(json::array({k, v}));
    out["pairs"] = p;
  }
  READ_SYNC(any, a.optional<json>("any"));
  if (*any) out["any"] = **any;
  return out;
}

struct Gate {
  std::atomic<int> waiting{0};
  std::atomic<bool> open{false};
};

asio::awaitable<CommandResult> gate_wait(std::shared_ptr<Gate> gate) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  gate->waiting.fetch_add(1);
  while (!gate->open.load()) {
    t.expires_after(std::chrono::milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);
  }
  gate->open.store(false);
  gate->waiting.fetch_sub(1);
  co_return json("gate passed");
}

asio::awaitable<CommandResult> emit_burst(CommandCall& c) {
  auto a = c.reader();
  READ(event, a.required<std::string>("event"));
  READ(count, a.required<uint32_t>("count"));
  READ(size, a.optional<uint32_t>("size"));
  const std::string text(size->value_or(16), 'x');
  for (uint32_t i = 0; i < *count; ++i) c.app.emit(*event, json{{"n", i}, {"text", text}});
  co_return json(*count);
}

shell::Command raw_echo(const char* name, shell::RawHeader header) {
  return shell::raw_command(name, header,
                            [](CommandCall&, shell::RawInput& in) -> asio::awaitable<CommandResult> {
                              static constexpr char kHex[] = "0123456789abcdef";
                              std::string hex;
                              for (unsigned char b : in.bytes) {
                                hex += kHex[b >> 4];
                                hex += kHex[b & 15];
                              }
                              co_return json{{"id", in.id}, {"hex", hex}};
                            });
}

}  // namespace

std::vector<std::string> test_command_keys() {
  return {"test_resize",       "test_optional",     "test_types",        "test_null",
          "test_gate_wait",    "test_gate_open",    "test_blocking",     "test_blocking_panic",
          "test_connect_error", "test_emit_burst",  "test_raw_session",  "test_raw_save",
          "test_raw_transfer", "test_unregistered"};
}

shell::AppContext test_context() {
  auto ctx = shell::make_context(shell::AssetStore::embedded());
  auto perms = shell::builtin_permissions();
  auto caps = shell::builtin_capabilities();
  perms.push_back({"test-commands", test_command_keys()});
  caps.push_back({"test-capability", {"main"}, {"test-commands"}});
  ctx.authority = std::make_shared<const shell::CommandAuthority>(perms, caps);
  return ctx;
}

void register_test_commands(shell::App& app) {
  auto& d = app.dispatcher();
  auto gate = std::make_shared<Gate>();
  d.add({"test_resize", CommandKind::Sync, resize, {}});
  d.add({"test_optional", CommandKind::Async, {}, optional_args});
  d.add({"test_types", CommandKind::Sync, types, {}});
  d.add({"test_null", CommandKind::Sync, [](CommandCall&) -> CommandResult { return nullptr; }, {}});
  d.add({"test_gate_wait", CommandKind::Async, {},
         [gate](CommandCall&) { return gate_wait(gate); }});
  d.add({"test_gate_open", CommandKind::Sync,
         // Opens only for a caller already waiting, so a test knows the order of the two.
         [gate](CommandCall&) -> CommandResult {
           if (gate->waiting.load() == 0) return json("no waiter");
           gate->open.store(true);
           return json("gate open");
         },
         {}});
  d.add({"test_blocking", CommandKind::Async, {},
         [](CommandCall& c) -> asio::awaitable<CommandResult> {
           int v = co_await shell::run_blocking(c.app.runtime().blocking(), [] { return 6 * 7; });
           co_return json(v);
         }});
  d.add({"test_blocking_panic", CommandKind::Async, {},
         [](CommandCall& c) -> asio::awaitable<CommandResult> {
           co_await shell::run_blocking(c.app.runtime().blocking(), [] { shell::fatal("the blocking step broke"); });
           co_return json("unreachable");
         }});
  d.add({"test_connect_error", CommandKind::Async, {},
         [](CommandCall& c) -> asio::awaitable<CommandResult> {
           auto a = c.reader();
           READ(code, a.required<std::string>("code"));
           co_return std::unexpected(json{{"code", *code}, {"message", "no such host"}});
         }});
  d.add({"test_emit_burst", CommandKind::Async, {}, emit_burst});
  d.add(raw_echo("test_raw_session", shell::kSessionIdHeader));
  d.add(raw_echo("test_raw_save", shell::kSaveIdHeader));
  d.add(raw_echo("test_raw_transfer", shell::kTransferIdHeader));
}

}  // namespace testsupport
