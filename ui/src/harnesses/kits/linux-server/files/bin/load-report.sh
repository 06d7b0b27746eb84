#!/bin/sh
# Why the server is slow: about 5 seconds of sampling, top processes, I/O wait, connections.
. "$(dirname "$0")/lib/common.sh"

section "Load"
info "CPUs: $(nproc 2>/dev/null)  load: $(cut -d' ' -f1-3 /proc/loadavg)"
section "Sampling (5 s)"
if have vmstat; then vmstat 1 5; else skip "vmstat is not installed"; fi
if have iostat; then iostat -x 1 2 | tail -n +4; else skip "iostat is not installed (sysstat)"; fi
section "Top processes by CPU"
ps -eo pid,user,pcpu,pmem,etime,comm --sort=-pcpu 2>/dev/null | head -n 11
section "Top processes by memory"
ps -eo pid,user,pcpu,pmem,rss,comm --sort=-rss 2>/dev/null | head -n 11
section "Processes per user"
ps -eo user= 2>/dev/null | sort | uniq -c | sort -rn | head -n 10
section "Connections per remote address"
if have ss; then ss -Htn state established 2>/dev/null | awk '{ print $4 }' | sed 's/:[0-9]*$//' | sort | uniq -c | sort -rn | head -n 10; else skip "ss is not available"; fi
finish
