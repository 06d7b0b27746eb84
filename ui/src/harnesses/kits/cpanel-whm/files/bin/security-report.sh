#!/usr/bin/env bash
# Read-only security audit findings.
source "$(dirname "$0")/lib.sh"
section "Security"
mode_line
if [[ $MODE == root ]]; then
  if json=$(whm cphulk_status); then
    [[ $(jget '$d->{data}{is_enabled}' <<<"$json") == 1 ]] && ok "cPHulk enabled" || warn "cPHulk is disabled"
  fi
  if have csf; then ok "CSF installed"; elif have imunify360-agent; then ok "Imunify360 installed"; else warn "No CSF or Imunify360 firewall"; fi
  cfg=$(sshd -T 2>/dev/null)
  grep -q '^permitrootlogin yes' <<<"$cfg" && warn "sshd allows root login with a password"
  grep -q '^passwordauthentication yes' <<<"$cfg" && warn "sshd allows password logins"
  [[ -e /etc/apache2/conf.d/modsec2.conf || -d /etc/apache2/conf.d/modsec ]] && ok "ModSecurity configured" || warn "ModSecurity not found"
  n=$(find /home/*/public_html -xdev -type f -perm -0002 2>/dev/null | head -n 1000 | wc -l)
  (( n > 0 )) && warn "$n world-writable file(s) in public_html folders"
else
  n=$(find "$HOME/public_html" -xdev -type f -perm -0002 2>/dev/null | wc -l)
  (( n > 0 )) && warn "$n world-writable file(s) in public_html" || ok "No world-writable files in public_html"
  find "$HOME/public_html" -xdev -name '*.php' -newer "$HOME/.bashrc" -mtime -2 2>/dev/null | head -n 10 | while read -r f; do info "Recently changed PHP: $f"; done
fi
finish
