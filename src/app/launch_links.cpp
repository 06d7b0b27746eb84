// The ssh:// link handler rules, over the association store of shell/url_scheme.
#include <algorithm>

#include "app/launch.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/url_scheme.hpp"

namespace launch {

namespace {

// Texts of different length never match. The cast matters because `std::tolower` is undefined for
// negative values, which a plain `char` can hold for bytes above 127.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A failed lookup counts as not registered: enabling then tries to register, and disabling does
// nothing.
bool registered_without_error(shell::SchemeStore& store) {
  auto r = store.is_registered();
  return r && *r;
}

}  // namespace

nlohmann::ordered_json SshLinkState::to_json() const {
  nlohmann::ordered_json j;
  j["supported"] = supported;
  j["registered"] = registered;
  // An unset optional leaves its key out entirely instead of writing null.
  if (other_handler) j["otherHandler"] = *other_handler;
  if (windows_choice) j["windowsChoice"] = *windows_choice;
  return j;
}

SshLinkState state_of(shell::SchemeStore& store) {
  SshLinkState s;
  s.registered = registered_without_error(store);
  // Looked up only when we are not registered, so `otherHandler` never appears beside `registered:
  // true`.
  if (!s.registered) s.other_handler = store.open_command();
  s.windows_choice = store.user_choice();
  // A choice of "ssh" in any case, such as "SSH", is dropped and not reported.
  if (s.windows_choice && equals_ignoring_case(*s.windows_choice, "ssh")) s.windows_choice.reset();
  return s;
}

void remember_previous(shell::SchemeStore& store) {
  // Without a user class, a command remembered earlier stays as it is.
  if (!store.has_user_class()) return;
  auto command = store.user_command();
  // Our own entry is never "the previous handler": handing it back would keep the links.
  if (command && !store.is_own(*command)) (void)store.set_previous(*command);
}

std::expected<void, std::string> unregister(shell::SchemeStore& store) {
  if (!store.has_user_class()) return {};
  auto prev = store.previous();
  if (!prev) return store.delete_user_class();
  // Restore first, forget second: if the restore fails, the remembered command is still there for
  // another try.
  if (auto r = store.set_user_command(*prev); !r) return r;
  return store.delete_previous();
}

std::expected<SshLinkState, std::string> set_ssh_link_handler(shell::SchemeStore& store,
                                                              bool enabled) {
  const bool registered = registered_without_error(store);
  if (enabled && !registered) {
    // Must come before `register_handler`, while the user's own command can still be read.
    remember_previous(store);
    if (auto r = store.register_handler(); !r)
      return std::unexpected("Couldn't register Quenvel for ssh:// links: " + r.error());
  } else if (!enabled && registered) {
    if (auto r = unregister(store); !r)
      return std::unexpected("Couldn't remove Quenvel's ssh:// registration: " + r.error());
  }
  // Read again from the store, also when nothing had to change, so the answer shows what it now
  // holds.
  return state_of(store);
}

namespace {
struct HandlerArgs {
  bool enabled = false;
  static constexpr auto fields() { return std::tuple{shell::arg("enabled", &HandlerArgs::enabled)}; }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  using shell::CommandCall;
  using shell::CommandResult;
  r.sync("take_launch_args", [](CommandCall&, shell::NoArgs&) -> CommandResult {
    nlohmann::json lists = nlohmann::json::array();
    // One inner array per start, such as [["a","b"],["c"]]; a second call with nothing new queued
    // gives [].
    for (auto& l : take_launch_args()) lists.push_back(std::move(l));
    return lists;
  });
  r.sync("ssh_link_state", [](CommandCall& c, shell::NoArgs&) -> CommandResult {
    auto store = shell::XdgSchemeStore::for_this_program(c.app.config().identifier, c.app.data_dir());
    return state_of(store).to_json();
  });
  r.sync<HandlerArgs>("set_ssh_link_handler", [](CommandCall& c, HandlerArgs& a) -> CommandResult {
    auto store = shell::XdgSchemeStore::for_this_program(c.app.config().identifier, c.app.data_dir());
    auto set = set_ssh_link_handler(store, a.enabled);
    if (!set) return shell::command_error(set.error());
    return set->to_json();
  });
}

}  // namespace launch
