#!/bin/sh
# Pending updates (security first), automatic updates, reboot and restarts needed. Never refreshes
# package lists and never installs.
. "$(dirname "$0")/lib/common.sh"

if have apt-get; then
  section "Pending updates (apt, from the last refresh)"
  list=$(apt list --upgradable 2>/dev/null | grep -v '^Listing')
  sec=$(printf '%s\n' "$list" | grep -c -- '-security') || true
  all=$(printf '%s\n' "$list" | grep -c /) || true
  info "$all upgradable, $sec from security"
  printf '%s\n' "$list" | grep -- '-security' | head -n 20
  [ "$sec" -gt 0 ] && warn "$sec security update(s) pending"
  stamp=/var/lib/apt/periodic/update-success-stamp
  [ -e "$stamp" ] && info "Last successful refresh: $(date -r "$stamp" -u +%Y-%m-%dT%H:%MZ)"
  section "Automatic updates"
  if [ -e /etc/apt/apt.conf.d/20auto-upgrades ]; then info "$(tr '\n' ' ' < /etc/apt/apt.conf.d/20auto-upgrades)"; else warn "unattended-upgrades is not configured"; fi
elif have dnf; then
  section "Pending updates (dnf, cached metadata)"
  dnf -q -C updateinfo list --security 2>/dev/null | head -n 20 || skip "No cached metadata: refresh it with the session tool first"
  have systemctl && info "dnf-automatic.timer: $(systemctl is-enabled dnf-automatic.timer 2>/dev/null || echo not enabled)"
else
  skip "No apt or dnf"
fi
section "Reboot and restarts"
if [ -e /var/run/reboot-required ]; then warn "Reboot required"; else ok "No reboot flag"; fi
if have needrestart && can_root; then as_root needrestart -b 2>/dev/null | head -n 20; elif have needs-restarting; then needs-restarting -s 2>/dev/null | head -n 20; fi
finish
