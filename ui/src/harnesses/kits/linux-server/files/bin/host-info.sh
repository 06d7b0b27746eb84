#!/bin/sh
# Which variant this host is and what runs on it. Read-only.
. "$(dirname "$0")/lib/common.sh"

section "System"
info "Host: $(hostname 2>/dev/null)"
info "OS: $(os_field PRETTY_NAME) (ID=$(os_field ID), ID_LIKE=$(os_field ID_LIKE))"
info "Kernel: $(uname -r)"
family=unknown
case " $(os_field ID) $(os_field ID_LIKE) " in
  *" debian "*|*" ubuntu "*) family=debian ;;
  *" rhel "*|*" fedora "*|*" centos "*) family=rhel ;;
esac
info "Family: $family"
for tool in apt-get dnf dnf5 yum; do have "$tool" && info "Package manager: $tool"; done
have systemctl && info "Init: systemd $(systemctl --version 2>/dev/null | head -n 1 | cut -d' ' -f2)"

section "Security layers"
have ufw && info "Firewall tool: ufw"
have firewall-cmd && info "Firewall tool: firewalld"
have nft && info "Firewall tool: nftables"
if have getenforce; then info "SELinux: $(getenforce 2>/dev/null)"; fi
[ -d /sys/kernel/security/apparmor ] && info "AppArmor: present"

section "Services"
if have systemctl; then
  for unit in ssh sshd nginx apache2 httpd php-fpm mariadb mysql postgresql docker containerd fail2ban cron crond certbot.timer unattended-upgrades; do
    state=$(systemctl is-active "$unit" 2>/dev/null) || true
    [ "$state" = active ] && info "$unit: active"
  done
else
  skip "systemctl is not available"
fi
for f in /etc/php/*/fpm/php-fpm.conf; do [ -e "$f" ] && info "PHP-FPM config: $f"; done
exit 0
