#!/usr/bin/env bash
# cPanel version, tier and end of life, last update run, pending OS and EasyApache updates, kernel
# and reboot state, database version. --deep adds the package integrity listing.
source "$(dirname "$0")/lib.sh"
section "cPanel"
mode_line
[[ -x /usr/local/cpanel/cpanel ]] && info "Version: $(/usr/local/cpanel/cpanel -V 2>/dev/null)"
[[ -r /etc/cpupdate.conf ]] && info "Tier: $(sed -n 's/^CPANEL=//p' /etc/cpupdate.conf)"
if json=$(whm get_update_availability); then
  [[ $(jget '$d->{data}{update_available} // 0' <<<"$json") == 1 ]] && warn "A cPanel update is available" || ok "cPanel is current for its tier"
fi
last=$(ls -1t /var/cpanel/updatelogs/update.*.log 2>/dev/null | head -n 1)
[[ -n $last ]] && info "Last update run: $(basename "$last")"
if [[ $MODE == root ]]; then
  section "Pending OS and EasyApache updates (cached metadata)"
  if have dnf; then
    n=$(dnf -q -C check-update 2>/dev/null | grep -c '^[a-zA-Z0-9]')
    ea=$(dnf -q -C check-update 'ea-*' 2>/dev/null | grep -c '^ea-')
    info "$n package update(s), $ea EasyApache"
  else
    skip "dnf is not available"
  fi
  section "Kernel and reboot"
  info "Running kernel $(uname -r)"
  if have needs-restarting; then needs-restarting -r >/dev/null 2>&1 && ok "No reboot needed" || warn "Reboot needed"; fi
  json=$(whm current_mysql_version) && info "Database: $(jget '$d->{data}{version}' <<<"$json")"
  if [[ ${1:-} == --deep ]]; then
    section "Package integrity (list only)"
    /usr/local/cpanel/scripts/check_cpanel_pkgs --list-only 2>&1 | tail -n 30 | sed 's/^/      /'
  fi
fi
finish
