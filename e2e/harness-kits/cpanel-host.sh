#!/bin/sh
# Runs a command in a mount namespace that looks like a cPanel server: tmpfs over
# /usr/local/cpanel (with the whmapi1 and uapi stand-ins) and /var/cpanel (with users/, which only
# root may reach), and an AlmaLinux os-release over /etc/os-release. The parents get a tmpfs whose
# entries are the real ones bound back, so nothing is made on the host itself.
#   unshare -m --propagation private sh cpanel-host.sh {scratch folder} {command...}
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$1
shift

# with_child PARENT NAME: PARENT keeps its entries and gains an empty tmpfs NAME.
with_child() {
  real="$scratch/real$(echo "$1" | tr / -)"
  mkdir -p "$real"
  mount --bind "$1" "$real"
  mount -t tmpfs -o mode=755 tmpfs "$1"
  for e in "$real"/* "$real"/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    n=${e##*/}
    if [ -L "$e" ]; then cp -P "$e" "$1/$n"
    elif [ -d "$e" ]; then mkdir "$1/$n" && mount --bind "$e" "$1/$n"
    else : > "$1/$n" && mount --bind "$e" "$1/$n"
    fi
  done
  mkdir "$1/$2"
  mount -t tmpfs -o mode=755 tmpfs "$1/$2"
}

with_child /usr/local cpanel
mkdir /usr/local/cpanel/bin /usr/local/cpanel/scripts
cp "$here/cpanel/bin/whmapi1" "$here/cpanel/bin/uapi" /usr/local/cpanel/bin/
chmod 755 /usr/local/cpanel/bin/whmapi1 /usr/local/cpanel/bin/uapi
with_child /var cpanel
chmod 700 /var/cpanel
mkdir /var/cpanel/users
: > /var/cpanel/users/shop
: > /var/cpanel/users/blog
mount --bind "$here/cpanel/os-release" /etc/os-release
exec "$@"
