#!/bin/sh
# Runs every installed configuration validator. FAIL when one fails or cannot run.
. "$(dirname "$0")/lib/common.sh"

check() {
  # $1: name, rest: the validator
  name=$1
  shift
  if out=$(as_root "$@" 2>&1); then
    ok "$name"
  elif [ $? -eq 126 ] && ! can_root; then
    fail "$name: cannot run without root (run sudo -v first)"
  else
    fail "$name: $(printf '%s\n' "$out" | tail -n 3 | tr '\n' ' ')"
  fi
}
section "Validators"
ran=0
have nginx && { check "nginx" nginx -t; ran=1; }
have apache2ctl && { check "apache" apache2ctl configtest; ran=1; }
[ -x /usr/sbin/httpd ] && ! have apache2ctl && { check "apache (httpd)" httpd -t; ran=1; }
for fpm in /usr/sbin/php-fpm*; do [ -x "$fpm" ] && { check "$(basename "$fpm")" "$fpm" -t; ran=1; }; done
have sshd && { check "sshd" sshd -t; ran=1; }
[ -x /usr/sbin/sshd ] && ! have sshd && { check "sshd" /usr/sbin/sshd -t; ran=1; }
have visudo && { check "sudoers" visudo -c; ran=1; }
have fail2ban-server && { check "fail2ban" fail2ban-server -t; ran=1; }
have firewall-cmd && { check "firewalld" firewall-cmd --check-config; ran=1; }
have nft && [ -f /etc/nftables.conf ] && { check "nftables" nft -c -f /etc/nftables.conf; ran=1; }
have named-checkconf && { check "named" named-checkconf; ran=1; }
have postfix && { check "postfix" postfix check; ran=1; }
have logrotate && { check "logrotate" logrotate -d /etc/logrotate.conf; ran=1; }
if have mariadbd; then check "mariadb" mariadbd --validate-config; ran=1
elif have mysqld; then check "mysql" mysqld --validate-config; ran=1
fi
for pg in /usr/lib/postgresql/*/bin/postgres; do
  [ -x "$pg" ] || continue
  for conf in /etc/postgresql/*/main/postgresql.conf; do [ -f "$conf" ] && { check "postgresql ($conf)" runuser -u postgres -- "$pg" --config-file="$conf" -C data_directory; ran=1; }; done
done
[ "$ran" -eq 0 ] && info "No validators installed"
finish
