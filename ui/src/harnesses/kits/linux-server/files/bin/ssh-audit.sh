#!/bin/sh
# SSH daemon settings, accounts with a shell or sudo, keys and brute-force protection. Never reads
# private keys or /etc/shadow.
. "$(dirname "$0")/lib/common.sh"

section "sshd settings"
cfg=$(as_root sshd -T 2>/dev/null) || cfg=""
if [ -z "$cfg" ]; then
  no_root_note "Effective sshd settings"
else
  val() { printf '%s\n' "$cfg" | awk -v k="$1" '$1 == k { print $2; exit }'; }
  info "Port(s): $(printf '%s\n' "$cfg" | awk '$1 == "port" { printf "%s ", $2 }')"
  case $(val permitrootlogin) in
    no|prohibit-password|without-password) ok "PermitRootLogin $(val permitrootlogin)" ;;
    *) warn "PermitRootLogin $(val permitrootlogin)" ;;
  esac
  if [ "$(val passwordauthentication)" = no ]; then ok "PasswordAuthentication no"; else warn "PasswordAuthentication $(val passwordauthentication)"; fi
  [ "$(val permitemptypasswords)" = yes ] && fail "PermitEmptyPasswords yes"
  info "MaxAuthTries $(val maxauthtries)"
fi
section "Accounts with a login shell"
getent passwd | awk -F: '$7 !~ /(nologin|false|sync|halt|shutdown)$/ { print $1 " (uid " $3 ", " $7 ")" }'
section "Accounts with sudo"
for g in sudo wheel admin; do
  m=$(getent group "$g" | cut -d: -f4)
  [ -n "$m" ] && info "$g: $m"
done
section "Authorized keys"
getent passwd | awk -F: '$7 !~ /(nologin|false)$/ { print $1 ":" $6 }' | while IFS=: read -r user home; do
  f=$home/.ssh/authorized_keys
  if [ -r "$f" ]; then info "$user: $(grep -cvE '^[[:space:]]*(#|$)' "$f") key(s)"
  elif [ -e "$f" ]; then info "$user: keys present (not readable by $(id -un))"
  fi
done
section "Brute-force protection"
if have fail2ban-client; then ok "fail2ban installed"; elif have sshguard; then ok "sshguard installed"; else warn "No fail2ban or sshguard"; fi
finish
