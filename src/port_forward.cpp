#include "port_forward.hpp"

namespace port_forward {

void stop_forwards_for_session(AppState&, const std::string&) {
  // No forward can be started yet, so there is nothing to stop.
}

}  // namespace port_forward
