#!/bin/sh
# Where the space went and which cleanups are safe (printed, never run). Default folder /var.
. "$(dirname "$0")/lib/common.sh"
dir=${1:-/var}

section "Filesystems"
df -hP -x squashfs -x devtmpfs -x overlay 2>/dev/null
section "Biggest folders in $dir"
if [ -r "$dir" ]; then du -xh -d 1 "$dir" 2>/dev/null | sort -rh | head -n 15; else skip "$dir is not readable"; fi
section "Files over 100 MB in $dir"
find "$dir" -xdev -type f -size +100M -exec ls -lh {} + 2>/dev/null | awk '{ print $5, $9 }' | sort -rh | head -n 15
section "Cleanup candidates (review, then run yourself)"
have journalctl && info "Journal: $(journalctl --disk-usage 2>/dev/null | sed 's/.*take up //') -> sudo journalctl --vacuum-size=500M"
have apt-get && [ -d /var/cache/apt/archives ] && info "APT cache: $(du -sh /var/cache/apt/archives 2>/dev/null | cut -f1) -> sudo apt-get clean"
have dnf && info "DNF cache -> sudo dnf clean packages"
info "Rotated logs: find /var/log -name '*.gz' -mtime +30 (delete only after checking retention needs)"
finish
