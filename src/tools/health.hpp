#pragma once
// Server health and processes: the fixed scripts run on a session's host, and the reading of the
// kill script's answer. The page parses the other two outputs itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace health {

inline constexpr auto kScriptLimit = std::chrono::seconds(15);

inline constexpr std::string_view kSampleScript =
    "echo @@os; uname -s 2>/dev/null; echo @@now; date +%s 2>/dev/null; "
    "if [ -r /proc/stat ] && [ -r /proc/meminfo ]; then echo @@stat; grep '^cpu' /proc/stat 2>/dev/null; "
    "echo @@meminfo; cat /proc/meminfo 2>/dev/null; echo @@loadavg; cat /proc/loadavg 2>/dev/null; "
    "echo @@uptime; cat /proc/uptime 2>/dev/null; echo @@netdev; cat /proc/net/dev 2>/dev/null; "
    "else echo @@sysctl; for k in hw.ncpu hw.memsize hw.physmem vm.loadavg kern.boottime vm.swapusage "
    "kern.cp_time vm.stats.vm.v_page_size vm.stats.vm.v_free_count vm.stats.vm.v_inactive_count; "
    "do v=$(sysctl -n \"$k\" 2>/dev/null) && printf '%s=%s\\n' \"$k\" \"$v\"; done; echo @@vmstat; "
    "vm_stat 2>/dev/null; echo @@pscpu; ps -A -o %cpu= 2>/dev/null; echo @@netstat; netstat -ibn 2>/dev/null; "
    "fi; echo @@df; df -P -k 2>/dev/null; echo @@end";

inline constexpr std::string_view kProcessScript =
    "echo @@ps; if ps -A -o pid=,user=,pcpu=,pmem=,rss=,args= >/dev/null 2>&1; then "
    "ps -A -o pid=,user=,pcpu=,pmem=,rss=,args= 2>/dev/null; else echo @@basic; ps 2>/dev/null; fi "
    "| head -n 4000; echo @@end";

// $1 the signal name, $2 the process id.
inline constexpr std::string_view kKillScript =
    "out=$(kill -s \"$1\" \"$2\" 2>&1); code=$?; printf '%s\\n' \"$out\"; echo \"@@code:$code\"";

inline constexpr const char* kCannotStop = "That process can't be stopped from here";

// Refused before anything runs: 0 and 1, and ids above the signed 32-bit range, which a host
// shell storing them in a signed process id would wrap to -1 (every process of the user).
std::expected<void, std::string> check_kill_target(uint32_t pid);

// The kill script's answer: success for code 0, else the host's message or the exit code.
std::expected<void, std::string> kill_result(std::string_view output);

}  // namespace health

namespace shell {
class Registrar;
}

namespace health {
// health_sample, health_processes and health_kill: one script run per call, nothing kept.
void register_commands(shell::Registrar& r);
}  // namespace health
