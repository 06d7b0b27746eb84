// The command contract and who provides each command: the start-up assembly registers every
// core command from its owning module only, once, in its kind.
#include <gtest/gtest.h>

#include <set>

#include "app/commands.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"

namespace {

// Checks the table of core commands, then the registrations made against it. The stubs are
// commands that do nothing, used to offer the dispatcher a name, a kind and an owner. One test
// reads the table alone, one compares it with what the real start-up assembly registered, and the
// last feeds a fresh dispatcher good and bad registrations and compares the exact refusals.
shell::Command sync_stub(std::string name) {
  return {std::move(name), shell::CommandKind::Sync,
          [](shell::CommandCall&) -> shell::CommandResult { return nullptr; }, {}};
}

// The handler goes in the last slot and the synchronous one stays empty, the reverse of
// `sync_stub`; the slot filled has to agree with the kind.
shell::Command async_stub(std::string name) {
  return {std::move(name), shell::CommandKind::Async, {},
          [](shell::CommandCall&) -> boost::asio::awaitable<shell::CommandResult> { co_return nullptr; }};
}

}  // namespace

TEST(CommandTable, HoldsTheContract) {
  auto all = shell::core_commands();
  EXPECT_EQ(all.size(), 123u);
  auto sync = std::count_if(all.begin(), all.end(),
                            [](const auto& c) { return c.kind == shell::CommandKind::Sync; });
  EXPECT_EQ(sync, 58);
  // Strictly less, so this proves the names unique as well as sorted.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);
  for (const auto& c : all) EXPECT_FALSE(c.owner.empty()) << c.name;
  EXPECT_EQ(shell::find_core_command("resize_pty")->kind, shell::CommandKind::Sync);
  EXPECT_EQ(shell::find_core_command("send_terminal_binary")->kind, shell::CommandKind::Async);
  EXPECT_EQ(shell::find_core_command("Resize_pty"), nullptr);
  EXPECT_EQ(shell::find_core_command("resize_pty "), nullptr);
}

TEST(CommandTable, StartUpRegistersEachCoreCommandFromItsOwnerOnly) {
  shell::App app(shell::make_headless_loop());
  lib::register_commands(app);  // a refused registration ends the test here
  std::set<std::string_view> owners;
  for (const auto& c : shell::core_commands()) owners.insert(c.owner);
  std::set<std::string> registering;
  for (const auto& c : shell::core_commands()) {
    const auto by = app.dispatcher().owner_of(std::string(c.name));
    if (by.empty()) continue;  // not built yet
    EXPECT_EQ(by, c.owner) << c.name;
    registering.insert(by);
  }
  // Every module of the assembly owns rows of the table and registers at least one of them.
  for (const auto& m : lib::command_modules()) {
    // The first check fails for a module that no row names as owner, the second for one that has
    // rows but registered none of them.
    EXPECT_TRUE(owners.contains(m.name)) << m.name;
    EXPECT_TRUE(registering.contains(std::string(m.name))) << m.name;
  }
  // The loop above skips commands nobody registered, so it would not notice these missing; they
  // are named here to make their absence a failure.
  for (const char* name : {"local_home_dir", "respond_auth_prompt", "respond_host_key",
                           "set_terminal_encoding", "set_terminal_output_paused", "resize_pty"})
    EXPECT_TRUE(app.dispatcher().contains(name)) << name;
}

TEST(CommandTable, RefusesCommandsFromAnyoneButTheirOwner) {
  struct Case {
    const char* owner;
    shell::Command command;
    const char* error;  // empty: taken
  };
  // The order matters, as all rows go to one dispatcher: the second `resize_pty` is a duplicate
  // only because the first row was taken, and `other` is refused only because `tests` came before
  // it.
  Case cases[] = {
      {"pty", sync_stub("resize_pty"), ""},
      {"tmux", sync_stub("close_terminal_session"),
       "command close_terminal_session registered by module tmux, but its owner is pty"},
      {"", sync_stub("send_terminal_input"),
       "command send_terminal_input registered by module (none), but its owner is pty"},
      {"pty", async_stub("execute_agent_script"), "command execute_agent_script registered with the wrong kind"},
      {"pty", sync_stub("resize_pty"), "command resize_pty registered twice, by pty and by pty"},
      {"pty", sync_stub("resize_ptty"),
       "command resize_ptty registered by module pty, which is not a command of the table"},
      {"tests", sync_stub("test_anything"), ""},
      {"other", sync_stub("test_anything"), "command test_anything registered twice, by tests and by other"},
  };
  shell::Dispatcher d;
  for (auto& c : cases) {
    // Copied first, because the command is moved away in the next line and the messages still need
    // its name.
    const std::string name = c.command.name;
    auto r = d.try_add(std::move(c.command), c.owner);
    if (*c.error == '\0') EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    else EXPECT_EQ(r ? std::string("taken") : r.error(), c.error) << name;
  }
  // The assembly's own path makes a refusal fatal.
  shell::Registrar wrong(d, "tmux");
  // `try_add` returns its refusal as a value; the registrar throws instead, here because
  // `send_terminal_input` belongs to pty and not to tmux.
  EXPECT_THROW(wrong.add(sync_stub("send_terminal_input")), shell::Panic);
}
