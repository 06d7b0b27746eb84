/*
 * Adds a set of small commands to an application and grants them to its "main" window, so tests
 * can see what reaches a handler and what comes back. Most handlers echo their arguments as JSON
 * or return a fixed answer or error. Three of them share one gate, which lets a test hold an
 * asynchronous call open and release it with a later call. Registration and the grant are separate
 * steps: a key needs an entry in test_command_keys as well as a handler in register_test_commands.
 */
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

// An absent value is written as null instead of being left out, so the reply has the same keys
// whatever the caller sent.
template <class T>
json opt_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// fields() ties each JSON name to a member, here "sessionId" to session_id. The argument structs
// below follow the same pattern, so a new member is only read once it is listed there.
struct ResizeArgs {
  std::string session_id;
  uint16_t cols = 0, rows = 0;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ResizeArgs::session_id),
                      shell::arg("cols", &ResizeArgs::cols), shell::arg("rows", &ResizeArgs::rows)};
  }
};

struct OptionalArgs {
  std::string session_id;
  std::optional<uint16_t> port, cols, rows;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &OptionalArgs::session_id),
                      shell::arg("port", &OptionalArgs::port), shell::arg("cols", &OptionalArgs::cols),
                      shell::arg("rows", &OptionalArgs::rows)};
  }
};

// One optional argument of each type; the answer names the ones that were present.
struct TypeArgs {
  std::optional<std::string> text;
  std::optional<bool> flag;
  std::optional<uint8_t> small;
  std::optional<uint32_t> mid;
  std::optional<uint64_t> big;
  std::optional<std::size_t> size;
  std::optional<double> real;
  std::optional<std::vector<std::string>> list;
  std::optional<std::vector<std::pair<std::string, std::string>>> pairs;
  std::optional<json> any;
  static constexpr auto fields() {
    using shell::arg;
    return std::tuple{arg("text", &TypeArgs::text),   arg("flag", &TypeArgs::flag),
                      arg("small", &TypeArgs::small), arg("mid", &TypeArgs::mid),
                      arg("big", &TypeArgs::big),     arg("size", &TypeArgs::size),
                      arg("real", &TypeArgs::real),   arg("list", &TypeArgs::list),
                      arg("pairs", &TypeArgs::pairs), arg("any", &TypeArgs::any)};
  }
};

// Echoes just the arguments that arrived, so a missing key in the answer means the argument was
// read as absent.
CommandResult types(CommandCall&, TypeArgs& a) {
  json out = json::object();
  auto put = [&](const char* key, const auto& v) {
    // This tests presence, not the value: a flag of false or a number 0 still appears in the
    // answer.
    if (v) out[key] = *v;
  };
  put("text", a.text);
  put("flag", a.flag);
  put("small", a.small);
  put("mid", a.mid);
  put("big", a.big);
  put("size", a.size);
  put("real", a.real);
  put("list", a.list);
  // Each pair is written as a two-element array, so the pair a, b comes back as ["a","b"] inside
  // the outer list.
  if (a.pairs) {
    json p = json::array();
    for (const auto& [k, v] : *a.pairs) p.push_back(json::array({k, v}));
    out["pairs"] = p;
  }
  put("any", a.any);
  return out;
}

struct CodeArgs {
  std::string code;
  static constexpr auto fields() { return std::tuple{shell::arg("code", &CodeArgs::code)}; }
};

struct BurstArgs {
  std::string event;
  uint32_t count = 0;
  std::optional<uint32_t> size;
  static constexpr auto fields() {
    return std::tuple{shell::arg("event", &BurstArgs::event), shell::arg("count", &BurstArgs::count),
                      shell::arg("size", &BurstArgs::size)};
  }
};

// Shared by the three gate commands. The counter says how many calls are held, and the flag is
// what those calls poll; both are atomic, so handlers on different threads need no lock.
struct Gate {
  std::atomic<int> waiting{0};
  std::atomic<bool> open{false};
};

// Takes the pointer by value, so the coroutine's own frame keeps the gate alive while it is
// suspended. It checks the flag every 2 ms on a timer, which leaves the thread free for other
// work, including the call that opens the gate.
asio::awaitable<CommandResult> gate_wait(std::shared_ptr<Gate> gate) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  gate->waiting.fetch_add(1);
  while (!gate->open.load()) {
    t.expires_after(std::chrono::milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);
  }
  // Shuts the gate again, so that one opening isn't left over for a later wait.
  gate->open.store(false);
  gate->waiting.fetch_sub(1);
  co_return json("gate passed");
}

// A count of 3 emits n = 0, 1 and 2 and answers 3. The loop never suspends, so the events go out
// back to back before the reply. A missing size gives 16 characters of text, while an explicit 0
// gives an empty one. Both references must stay valid until the coroutine ends.
asio::awaitable<CommandResult> emit_burst(CommandCall& c, BurstArgs& a) {
  const std::string text(a.size.value_or(16), 'x');
  for (uint32_t i = 0; i < a.count; ++i) c.app.emit(a.event, json{{"n", i}, {"text", text}});
  co_return json(a.count);
}

// Builds a command that returns the id it was given and its body as lower-case hex, two digits a
// byte, so bytes that JSON text can't carry can still be compared.
shell::Command raw_echo(const char* name, shell::RawHeader header) {
  return shell::raw_command(name, header,
                            [](CommandCall&, shell::RawInput& in) -> asio::awaitable<CommandResult> {
                              static constexpr char kHex[] = "0123456789abcdef";
                              std::string hex;
                              // The unsigned type matters: a plain char may be negative from 0x80
                              // up, and the shift would then give a negative index. Byte 0xAF
                              // gives index 10, then 15, so "af".
                              for (unsigned char b : in.bytes) {
                                hex += kHex[b >> 4];
                                hex += kHex[b & 15];
                              }
                              co_return json{{"id", in.id}, {"hex", hex}};
                            });
}

}  // namespace

// The last key, "test_unregistered", has no handler in register_test_commands: it is a command
// that is permitted but doesn't exist.
std::vector<std::string> test_command_keys() {
  return {"test_resize",       "test_optional",     "test_types",        "test_null",
          "test_gate_wait",    "test_gate_open",    "test_gate_waiting",    "test_blocking",     "test_blocking_panic",
          "test_connect_error", "test_emit_burst",  "test_raw_session",  "test_raw_save",
          "test_raw_transfer", "test_unregistered"};
}

// The grant has two links: a permission that names the keys, and a capability that gives this
// permission to window "main". The authority is built anew from the extended lists and replaces
// the one in the context.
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
  // The gate handlers each capture a copy of this pointer, so the gate outlives this function and
  // every call to it makes a separate gate.
  auto gate = std::make_shared<Gate>();
  d.add(shell::sync_command<ResizeArgs>("test_resize", [](CommandCall&, ResizeArgs& a) -> CommandResult {
    return json{{"sessionId", a.session_id}, {"cols", a.cols}, {"rows", a.rows}};
  }));
  d.add(shell::async_command<OptionalArgs>(
      "test_optional", [](CommandCall&, OptionalArgs& a) -> asio::awaitable<CommandResult> {
        co_return json{{"sessionId", a.session_id},
                       {"port", opt_json(a.port)},
                       {"cols", opt_json(a.cols)},
                       {"rows", opt_json(a.rows)}};
      }));
  d.add(shell::sync_command<TypeArgs>("test_types", types));
  // A null pointer converts to JSON null, so this is a success with a null answer, not an error.
  d.add({"test_null", CommandKind::Sync, [](CommandCall&) -> CommandResult { return nullptr; }, {}});
  d.add({"test_gate_wait", CommandKind::Async, {},
         [gate](CommandCall&) { return gate_wait(gate); }});
  d.add({"test_gate_waiting", CommandKind::Sync,
         [gate](CommandCall&) -> CommandResult { return json(gate->waiting.load()); }, {}});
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
           // The step runs on the blocking pool and the coroutine resumes with its result, 42.
           int v = co_await shell::run_blocking(c.app.runtime().blocking(), [] { return 6 * 7; });
           co_return json(v);
         }});
  d.add({"test_blocking_panic", CommandKind::Async, {},
         [](CommandCall& c) -> asio::awaitable<CommandResult> {
           // The failure starts on the blocking pool, not in the coroutine. An answer of
           // "unreachable" would mean that it got lost on the way back.
           co_await shell::run_blocking(c.app.runtime().blocking(), [] { shell::fatal("the blocking step broke"); });
           co_return json("unreachable");
         }});
  d.add(shell::async_command<CodeArgs>(
      "test_connect_error", [](CommandCall&, CodeArgs& a) -> asio::awaitable<CommandResult> {
        // The error is an object rather than a plain string, and carries the caller's own code so
        // a test can check that it arrives unchanged.
        co_return std::unexpected(json{{"code", a.code}, {"message", "no such host"}});
      }));
  d.add(shell::async_command<BurstArgs>("test_emit_burst", emit_burst));
  d.add(raw_echo("test_raw_session", shell::kSessionIdHeader));
  d.add(raw_echo("test_raw_save", shell::kSaveIdHeader));
  d.add(raw_echo("test_raw_transfer", shell::kTransferIdHeader));
}

}  // namespace testsupport
