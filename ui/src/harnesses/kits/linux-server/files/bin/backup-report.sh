#!/bin/sh
# Whether backups are made and how fresh they are: WARN when the newest is older than
# BACKUP_MAX_AGE_HOURS (26 by default). BACKUP_DIRS lists the folders to look at.
. "$(dirname "$0")/lib/common.sh"
max=${BACKUP_MAX_AGE_HOURS:-26}
dirs=${BACKUP_DIRS:-/var/backups /backup /backups /srv/backup /var/lib/automysqlbackup}

section "Backup tools"
found=no
for t in restic borg borgmatic duplicity rsnapshot rdiff-backup timeshift automysqlbackup; do
  have "$t" && { info "$t installed"; found=yes; }
done
if have systemctl; then
  systemctl list-timers --all --no-pager 2>/dev/null | grep -Ei 'backup|restic|borg|rsnapshot' && found=yes
fi
grep -ElsR 'backup|restic|borg|rsnapshot|mysqldump' /etc/cron.d /etc/cron.daily /etc/crontab 2>/dev/null | while read -r f; do info "Cron: $f"; done
section "Freshness"
now=$(date +%s)
newest=0
where=""
for d in $dirs; do
  [ -d "$d" ] || continue
  if [ ! -r "$d" ]; then skip "$d is not readable"; continue; fi
  t=$(find "$d" -xdev -type f -printf '%T@\n' 2>/dev/null | sort -rn | head -n 1 | cut -d. -f1)
  [ -n "$t" ] && [ "$t" -gt "$newest" ] && { newest=$t; where=$d; }
done
if [ "$newest" -eq 0 ]; then
  warn "No backup files found in: $dirs"
else
  age=$(( (now - newest) / 3600 ))
  if [ "$age" -ge "$max" ]; then warn "Newest backup in $where is $age h old (limit $max h)"; else ok "Newest backup in $where is $age h old"; fi
fi
[ "$found" = no ] && warn "No backup tool or schedule found"
finish
