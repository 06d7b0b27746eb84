#!/bin/sh
# Load, memory, disks, failed units, reboot needed, OOM kills and time sync. Read-only.
# FAIL on failed units, a filesystem at 95% or more of space or inodes, or available memory
# under 5%.
. "$(dirname "$0")/lib/common.sh"

section "Load"
cpus=$(nproc 2>/dev/null || echo 1)
read -r l1 l5 l15 _ < /proc/loadavg
info "Load average: $l1 $l5 $l15 on $cpus CPU(s)"
if awk -v l="$l5" -v c="$cpus" 'BEGIN { exit !(l > 2 * c) }'; then warn "5-minute load is above twice the CPU count"; else ok "Load"; fi

section "Memory"
total=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
avail=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -n "$total" ] && [ -n "$avail" ] && [ "$total" -gt 0 ]; then
  pct=$((avail * 100 / total))
  info "Available: $((avail / 1024)) MiB of $((total / 1024)) MiB ($pct%)"
  if [ "$pct" -lt 5 ]; then fail "Available memory under 5%"; elif [ "$pct" -lt 10 ]; then warn "Available memory under 10%"; else ok "Memory"; fi
else
  skip "Cannot read /proc/meminfo"
fi

section "Filesystems"
df_check() {
  # $1: -P or -Pi, $2: what is measured
  df "$1" -x squashfs -x devtmpfs -x overlay -x iso9660 2>/dev/null | awk 'NR > 1 && $5 ~ /%$/ { sub("%", "", $5); print $5, $6 }' | while read -r used mount; do
    [ "$used" = "-" ] && continue
    if [ "$used" -ge 95 ]; then echo "FAIL $2 of $mount at $used%"
    elif [ "$used" -ge 90 ]; then echo "WARN $2 of $mount at $used%"
    fi
  done
}
findings=$( { df_check -P space; df_check -Pi inodes; } )
if [ -z "$findings" ]; then ok "Every filesystem under 90% of space and inodes"; fi
while IFS= read -r line; do
  case $line in
    FAIL\ *) fail "${line#FAIL }" ;;
    WARN\ *) warn "${line#WARN }" ;;
  esac
done <<EOF_FINDINGS
$findings
EOF_FINDINGS

section "Failed units"
if have systemctl; then
  failed=$(systemctl --failed --no-legend --plain 2>/dev/null | awk '{ print $1 }')
  if [ -n "$failed" ]; then
    for u in $failed; do fail "Failed unit: $u"; done
  else
    ok "No failed units"
  fi
else
  skip "systemctl is not available"
fi

section "Reboot"
if [ -e /var/run/reboot-required ]; then warn "A reboot is required ($(cat /var/run/reboot-required.pkgs 2>/dev/null | tr '\n' ' '))"
elif have needs-restarting; then
  if needs-restarting -r >/dev/null 2>&1; then ok "No reboot needed"; else warn "needs-restarting reports that a reboot is needed"; fi
else ok "No reboot flag"
fi

section "OOM kills (this boot)"
if have journalctl && can_root; then
  n=$(as_root journalctl -k -b --no-pager 2>/dev/null | grep -ci 'out of memory: killed process') || true
  if [ "${n:-0}" -gt 0 ]; then warn "$n OOM kill(s) since boot"; else ok "No OOM kills since boot"; fi
else
  no_root_note "OOM kills"
fi

section "Time sync"
if have timedatectl; then
  synced=$(timedatectl show -p NTPSynchronized --value 2>/dev/null) || synced=""
  case $synced in
    yes) ok "Clock synchronised" ;;
    no) warn "Clock not synchronised" ;;
    *) skip "Cannot verify time sync" ;;
  esac
else
  skip "timedatectl is not available"
fi
finish
