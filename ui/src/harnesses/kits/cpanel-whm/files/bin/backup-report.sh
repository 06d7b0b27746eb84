#!/usr/bin/env bash
# Backup configuration, destinations, dates and age, last run, accounts missing from the latest
# backup.
source "$(dirname "$0")/lib.sh"
section "Backups"
mode_line
if [[ $MODE == root ]]; then
  json=$(whm backup_config_get) || { skip "whmapi1 is not available"; finish; }
  enabled=$(jget '$d->{data}{backup_config}{backupenable}' <<<"$json")
  dir=$(jget '$d->{data}{backup_config}{backupdir}' <<<"$json")
  [[ $enabled == 1 ]] && ok "Backups enabled, to ${dir:-?}" || crit "Backups are disabled"
  whm backup_destination_list | jget 'map { "      Destination: $_->{name} ($_->{type})" } @{$d->{data}{destination_list} || []}'
  latest=$(whm backup_date_list | jget '(sort @{$d->{data}{backup_set} || []})[-1]')
  if [[ -n $latest ]]; then
    age=$(( ($(date +%s) - $(date -d "$latest" +%s)) / 86400 ))
    (( age > 2 )) && warn "Latest backup $latest is $age days old" || ok "Latest backup $latest"
    if [[ -d $dir/$latest/accounts ]]; then
      while read -r u; do
        [[ -n $u ]] || continue
        ls "$dir/$latest/accounts/$u"* >/dev/null 2>&1 || warn "$u is missing from the $latest backup"
      done < <(whm listaccts want=user | jget 'map { $_->{user} } @{$d->{data}{acct} || []}')
    fi
  else
    warn "No backup dates"
  fi
else
  ua Backup list_backups | jget 'map { "      Home backup: $_" } @{$d->{result}{data} || []}' || skip "uapi is not available"
fi
finish
