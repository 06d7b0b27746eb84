#pragma once
// Container discovery: the Docker containers and Kubernetes pods of a session's host, listed by
// one script through the script runner; the page reads the sections.
#include <chrono>
#include <string_view>

namespace shell {
class Registrar;
}

namespace containers {

inline constexpr auto kDiscoveryLimit = std::chrono::seconds(25);

inline constexpr std::string_view kDiscoveryScript =
    "echo @@docker; D=$(command -v docker 2>/dev/null); if [ -n \"$D\" ]; then "
    "if O=$(\"$D\" ps --format '{{json .}}' 2>&1); then echo status:ok; printf '%s\\n' \"$O\"; "
    "elif S=$(sudo -n \"$D\" ps --format '{{json .}}' 2>/dev/null); then echo status:sudo; printf '%s\\n' \"$S\"; "
    "else echo status:error; printf '%s\\n' \"$O\" | tail -n 3; fi; else echo status:missing; fi; "
    "echo @@kubectl; K=$(command -v kubectl 2>/dev/null); if [ -n \"$K\" ]; then "
    "if O=$(\"$K\" get pods -A -o json --request-timeout=10s 2>&1); then echo status:ok; printf '%s\\n' \"$O\"; "
    "else echo status:error; printf '%s\\n' \"$O\" | tail -n 3; fi; else echo status:missing; fi; echo @@end";

// discovery_list_containers: the script's output unread, or the runner's error.
void register_commands(shell::Registrar& r);

}  // namespace containers
