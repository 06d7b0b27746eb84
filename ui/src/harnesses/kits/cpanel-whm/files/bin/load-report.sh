#!/usr/bin/env bash
# CPU, I/O wait, top processes and users, MySQL, PHP and Apache workers, connections per address,
# login and xmlrpc floods, OOM kills, CloudLinux LVE faults.
source "$(dirname "$0")/lib.sh"
section "Load"
mode_line
info "Load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPU(s)"
have vmstat && vmstat 1 3 | sed 's/^/      /'
section "Top processes and users"
ps -eo pid,user,pcpu,pmem,etime,comm --sort=-pcpu | head -n 11 | sed 's/^/      /'
ps -eo user=,pcpu= | awk '{ c[$1] += $2 } END { for (u in c) printf "%6.1f %s\n", c[u], u }' | sort -rn | head -n 5 | sed 's/^/      /'
section "Workers"
info "Apache: $(pgrep -c -f 'httpd|apache2' 2>/dev/null || echo 0), PHP-FPM: $(pgrep -c php-fpm 2>/dev/null || echo 0), lsphp: $(pgrep -c lsphp 2>/dev/null || echo 0)"
if [[ $MODE == root ]] && have mysqladmin; then mysqladmin processlist 2>/dev/null | head -n 20 | sed 's/^/      /' || skip "mysqladmin cannot connect"; fi
section "Connections per address"
have ss && ss -Htn state established 2>/dev/null | awk '{ print $4 }' | sed 's/:[0-9]*$//' | sort | uniq -c | sort -rn | head -n 10 | sed 's/^/      /'
section "Login and xmlrpc floods (last 5000 lines per log)"
logs=(/usr/local/apache/domlogs/* /etc/apache2/logs/domlogs/*)
[[ $MODE == account ]] && logs=("$HOME"/access-logs/*)
for f in "${logs[@]}"; do
  [[ -f $f && -r $f ]] || continue
  n=$(tail -n 5000 "$f" | grep -cE 'POST /(wp-login\.php|xmlrpc\.php)')
  (( n > 100 )) && warn "$(basename "$f"): $n login or xmlrpc POSTs"
done
section "OOM kills and LVE faults"
if [[ $MODE == root ]]; then dmesg -T 2>/dev/null | grep -i 'killed process' | tail -n 5 | sed 's/^/      /'; else skip "OOM kills: root only"; fi
have lveinfo && lveinfo --period=1h --by-fault=any --limit 5 2>/dev/null | sed 's/^/      /'
finish
