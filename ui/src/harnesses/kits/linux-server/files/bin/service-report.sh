#!/bin/sh
# Failed units, key services, timers and recent errors; or the named units in detail. Never prints
# unit environments.
. "$(dirname "$0")/lib/common.sh"
have systemctl || { skip "systemctl is not available"; finish; }

if [ $# -gt 0 ]; then
  for unit in "$@"; do
    section "$unit"
    systemctl status "$unit" --no-pager -n 0 2>&1 | head -n 15
    systemctl show "$unit" -p ActiveState -p SubState -p Result -p NRestarts -p FragmentPath --no-pager 2>/dev/null
    if can_root; then as_root journalctl -u "$unit" -p warning -n 20 --no-pager 2>/dev/null; else no_root_note "Log of $unit"; fi
  done
  finish
fi
section "Failed units"
failed=$(systemctl --failed --no-legend --plain 2>/dev/null | awk '{ print $1 }')
if [ -n "$failed" ]; then for u in $failed; do fail "Failed: $u"; done; else ok "No failed units"; fi
section "Key services"
for unit in ssh sshd nginx apache2 httpd mariadb mysql postgresql php-fpm docker fail2ban cron crond; do
  systemctl cat "$unit" >/dev/null 2>&1 || continue
  state=$(systemctl is-active "$unit" 2>/dev/null) || true
  if [ "$state" = active ]; then ok "$unit active"; else warn "$unit $state"; fi
done
section "Timers"
systemctl list-timers --no-pager 2>/dev/null | head -n 15
section "Errors this boot"
if can_root; then as_root journalctl -b -p err -n 30 --no-pager 2>/dev/null; else no_root_note "System log"; fi
finish
