#!/bin/sh
# The active firewall, its rules, listening sockets, and whether the SSH port is allowed.
. "$(dirname "$0")/lib/common.sh"

ssh_port=$(as_root sshd -T 2>/dev/null | awk '$1 == "port" { print $2; exit }') || true
ssh_port=${ssh_port:-22}
section "Firewall"
active=none
if have ufw && can_root; then
  out=$(as_root ufw status verbose 2>/dev/null)
  if printf '%s\n' "$out" | grep -q 'Status: active'; then
    active=ufw
    printf '%s\n' "$out"
    if printf '%s\n' "$out" | grep -Eq "^($ssh_port|$ssh_port/tcp|OpenSSH|22/tcp)[[:space:]].*(ALLOW|LIMIT)"; then ok "SSH port $ssh_port allowed by ufw"; else fail "ufw does not allow the SSH port $ssh_port"; fi
  fi
fi
if [ "$active" = none ] && have firewall-cmd && can_root && as_root firewall-cmd --state >/dev/null 2>&1; then
  active=firewalld
  out=$(as_root firewall-cmd --list-all 2>/dev/null)
  printf '%s\n' "$out"
  if printf '%s\n' "$out" | grep -Eq "services:.* ssh( |$)|ports:.* $ssh_port/tcp"; then ok "SSH allowed by firewalld"; else fail "firewalld does not allow SSH"; fi
fi
if [ "$active" = none ] && have nft && can_root; then
  rules=$(as_root nft list ruleset 2>/dev/null)
  [ -n "$rules" ] && { active=nftables; printf '%s\n' "$rules" | head -n 60; info "Check that the SSH port $ssh_port is accepted above"; }
fi
if [ "$active" = none ]; then
  if can_root; then warn "No active firewall found"; else no_root_note "Firewall rules"; fi
fi
section "Listening sockets"
ss -Htuln 2>/dev/null | awk '{ print $1, $5 }' | sort -u
finish
