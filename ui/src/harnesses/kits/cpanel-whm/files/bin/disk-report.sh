#!/usr/bin/env bash
# Usage, inodes, biggest folders and cleanup candidates; an optional path to drill into. Deletes
# nothing.
source "$(dirname "$0")/lib.sh"
section "Disk"
mode_line
target=${1:-$([[ $MODE == root ]] && echo /home || echo "$HOME")}
df -hP | sed 's/^/      /'
df -iP "$target" | sed 's/^/      /'
section "Biggest folders in $target"
du -xh --max-depth=1 "$target" 2>/dev/null | sort -rh | head -n 15 | sed 's/^/      /'
section "Cleanup candidates (review, then remove yourself)"
find "$target" -xdev \( -name error_log -size +50M -o -name '*.tar.gz' -size +500M -o -path '*/.trash/*' -size +50M -o -name 'core.[0-9]*' \) -printf '%s %p\n' 2>/dev/null | sort -rn | head -n 20 | awk '{ printf "      %d MB %s\n", $1 / 1048576, $2 }'
finish
