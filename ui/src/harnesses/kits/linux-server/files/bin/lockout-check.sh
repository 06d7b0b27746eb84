#!/bin/sh
# Whether the next SSH login still works: sshd configuration, SSH listening and enabled, the port
# allowed by the firewall, the SELinux port label, the user's key and sudo, fail2ban bans.
# FAIL on anything that could lock admins out or that cannot be verified.
. "$(dirname "$0")/lib/common.sh"
user=${SUDO_USER:-$(id -un)}

section "sshd configuration"
if out=$(as_root sshd -t 2>&1); then ok "sshd -t passes"
elif ! can_root; then fail "Cannot verify the sshd configuration without root (run sudo -v first)"
else fail "sshd -t: $(printf '%s\n' "$out" | tail -n 2 | tr '\n' ' ')"
fi
port=$(as_root sshd -T 2>/dev/null | awk '$1 == "port" { print $2; exit }') || true
port=${port:-22}

section "Listening and enabled"
if ss -Htln 2>/dev/null | awk '{ print $4 }' | grep -Eq "[:.]$port\$"; then ok "Something listens on port $port"; else fail "Nothing listens on the SSH port $port"; fi
if have systemctl; then
  en=no
  for u in ssh sshd ssh.socket; do [ "$(systemctl is-enabled "$u" 2>/dev/null)" = enabled ] && en=yes; done
  if [ "$en" = yes ]; then ok "SSH is enabled at boot"; else fail "SSH is not enabled at boot"; fi
fi

section "Firewall"
if have ufw && as_root ufw status 2>/dev/null | grep -q 'Status: active'; then
  if as_root ufw status 2>/dev/null | grep -Eq "^($port(/tcp)?|OpenSSH)[[:space:]].*(ALLOW|LIMIT)"; then ok "ufw allows $port"; else fail "ufw is active and does not allow port $port"; fi
elif have firewall-cmd && as_root firewall-cmd --state >/dev/null 2>&1; then
  if as_root firewall-cmd --list-all 2>/dev/null | grep -Eq "services:.* ssh( |$)|ports:.* $port/tcp"; then ok "firewalld allows SSH"; else fail "firewalld does not allow SSH"; fi
elif can_root; then
  ok "No ufw or firewalld active"
else
  fail "Cannot verify the firewall without root (run sudo -v first)"
fi

section "SELinux"
if have getenforce && [ "$(getenforce 2>/dev/null)" = Enforcing ] && [ "$port" != 22 ]; then
  if have semanage && as_root semanage port -l 2>/dev/null | grep -E '^ssh_port_t' | grep -qw "$port"; then ok "Port $port labelled ssh_port_t"; else fail "Port $port is not labelled ssh_port_t"; fi
else
  ok "No SELinux port label needed"
fi

section "Keys and sudo of $user"
home=$(getent passwd "$user" | cut -d: -f6)
if [ -s "$home/.ssh/authorized_keys" ]; then ok "$user has authorized keys"
elif [ -e "$home/.ssh/authorized_keys" ]; then fail "$user's authorized_keys is empty"
else warn "$user has no authorized_keys (password login only?)"
fi
if is_root; then ok "Running as root"
elif sudo -n true 2>/dev/null; then ok "$user can use sudo"
elif id -nG "$user" | grep -Eqw 'sudo|wheel|admin'; then ok "$user is in a sudo group"
else fail "$user has no sudo: verify another admin can still log in"
fi

section "fail2ban"
if have fail2ban-client; then
  if out=$(as_root fail2ban-client status sshd 2>/dev/null); then
    ip=${SSH_CLIENT%% *}
    if [ -n "$ip" ] && printf '%s\n' "$out" | grep 'Banned IP' | grep -qw "$ip"; then fail "Your address $ip is banned in the sshd jail"; else ok "Your address is not banned"; fi
  elif ! can_root; then fail "Cannot verify fail2ban bans without root"
  else info "No sshd jail"
  fi
else
  info "fail2ban is not installed"
fi
finish
