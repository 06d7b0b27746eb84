/*
 * Ends port forwards in two steps. The handles are first moved out of the forward map under its
 * lock, then terminated after the lock is released, so a slow kill does not hold up other users of
 * the map.
 */
#include "registry/state.hpp"

void ForwardHandle::terminate() {
  using port_forward::OpenSshChild;
  if (auto* child = std::get_if<OpenSshChild>(&runner)) {
    if (child->process) child->process->terminate();  // clears the alive flag first; kill failures pass
    child->process.reset();
  } else {
    std::get<forward::ForwardTask>(runner).stop();
  }
}

namespace port_forward {

namespace {

void terminate_all(std::vector<std::shared_ptr<ForwardHandle>> handles) {
  for (auto& h : handles)
    if (h) h->terminate();
}

}  // namespace

void stop_forwards_for_session(AppState& state, const std::string& session_id) {
  std::vector<std::shared_ptr<ForwardHandle>> mine;
  auto taken = state.port_forwards.with([&](auto& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second && it->second->info.session_id == session_id) {
        // The session id has been compared before this move empties the entry, and erase() returns
        // the next valid iterator, so neighbouring matches are not skipped.
        mine.push_back(std::move(it->second));
        it = m.erase(it);
      } else {
        ++it;
      }
    }
  });
  if (taken) terminate_all(std::move(mine));
}

void stop_all(AppState& state) {
  std::vector<std::shared_ptr<ForwardHandle>> all;
  (void)state.port_forwards.with([&](auto& m) {
    for (auto& [id, h] : m) all.push_back(std::move(h));
    m.clear();
  });
  terminate_all(std::move(all));
}

}  // namespace port_forward
