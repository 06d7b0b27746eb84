#!/usr/bin/env bash
# Health of the server (root) or of one account. Exit 0 without, 2 with critical findings.
source "$(dirname "$0")/lib.sh"
section "Health"
mode_line
read -r l1 l5 l15 _ </proc/loadavg
cpus=$(nproc 2>/dev/null || echo 1)
info "Load $l1 $l5 $l15 on $cpus CPU(s)"
if [[ $MODE == root ]]; then
  avail=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  total=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
  pct=$((avail * 100 / total))
  if (( pct < 5 )); then crit "Available memory $pct%"; else ok "Available memory $pct%"; fi
  while read -r used mount; do
    if (( used >= 95 )); then crit "$mount at $used%"; elif (( used >= 90 )); then warn "$mount at $used%"; fi
  done < <(df -P -x tmpfs -x devtmpfs -x squashfs 2>/dev/null | awk 'NR > 1 { sub("%", "", $5); print $5, $6 }')
  section "Services (whmapi1 servicestatus)"
  if json=$(whm servicestatus); then
    while IFS=$'\t' read -r name enabled running; do
      [[ -n $name ]] || continue
      if [[ $enabled == 1 && $running != 1 ]]; then crit "$name is enabled but not running"; else ok "$name"; fi
    done < <(jget 'map { join("\t", $_->{name}, $_->{enabled}, $_->{running}) } @{$d->{data}{service} || []}' <<<"$json")
  else
    skip "whmapi1 is not available"
  fi
else
  section "Quota (uapi Quota get_quota_info)"
  if json=$(ua Quota get_quota_info); then
    read -r used limit < <(jget 'my $r = $d->{result}{data}; join(" ", $r->{megabytes_used} // 0, $r->{megabyte_limit} // 0)' <<<"$json")
    if [[ ${limit%.*} -gt 0 ]]; then
      pct=$(( ${used%.*} * 100 / ${limit%.*} ))
      if (( pct >= 95 )); then crit "Disk quota at $pct% ($used of $limit MB)"; elif (( pct >= 85 )); then warn "Disk quota at $pct%"; else ok "Disk quota at $pct%"; fi
    else
      ok "No disk quota limit ($used MB used)"
    fi
  else
    skip "uapi is not available: cannot verify the quota"
  fi
fi
finish
