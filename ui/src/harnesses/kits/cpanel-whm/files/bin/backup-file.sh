#!/usr/bin/env bash
# Copies files or folders into backups/{YYYYmmdd-HHMMSS}/{source path} and notes the copy in the
# journal. --baseline saves the main configurations and API snapshots. Private keys and password
# hashes are never copied.
source "$(dirname "$0")/lib.sh"
ops=$(cd "$(dirname "$0")/.." && pwd)
stamp=$(date +%Y%m%d-%H%M%S)
dest=$ops/backups/$stamp
paths=("$@")
baseline=no
if [[ ${1:-} == --baseline ]]; then
  baseline=yes
  paths=(/etc/apache2/conf/httpd.conf /etc/apache2/conf.d/includes /etc/exim.conf /etc/exim.conf.local /etc/my.cnf /etc/cpupdate.conf /etc/csf/csf.conf /etc/ssh/sshd_config /var/cpanel/cpanel.config /etc/named.conf)
  [[ $MODE == account ]] && paths=("$HOME/.htaccess" "$HOME/public_html/.htaccess" "$HOME/.user.ini" "$HOME/public_html/.user.ini")
fi
[[ ${#paths[@]} -gt 0 ]] || { echo "Usage: bash bin/backup-file.sh {path}... | --baseline" >&2; exit 2; }
secret() {
  case ${1##*/} in shadow|shadow-|gshadow|passwd.*|.htpasswd|id_rsa|id_dsa|id_ecdsa|id_ed25519|*_key|*.key|*.pem|.my.cnf|.accesshash|.pgpass) return 0 ;; esac
  [[ $1 =~ /etc/[^/]+/shadow$ ]] && return 0
  grep -Eqs -- '-----BEGIN ([A-Z]+ )?PRIVATE KEY-----|^[^:]+:\$(1|2[aby]?|5|6|y)\$' "$1"
}
mkdir -p "$dest" && chmod 700 "$ops/backups" "$dest"
copied=()
for src in "${paths[@]}"; do
  [[ $src == /* ]] || src=$PWD/$src
  [[ -e $src ]] || { [[ $baseline == yes ]] || echo "SKIP  $src does not exist"; continue; }
  while IFS= read -r -d '' f; do
    if secret "$f"; then echo "left out  $f (private key or password hashes)"; continue; fi
    mkdir -p "$dest$(dirname "$f")" && cp -p "$f" "$dest$f" 2>/dev/null && copied+=("$f")
  done < <(find "$src" -type f -print0 2>/dev/null)
done
if [[ $baseline == yes && $MODE == root ]]; then
  mkdir -p "$dest/api"
  for fn in listaccts php_get_vhost_versions backup_config_get servicestatus; do whm "$fn" >"$dest/api/$fn.json" || rm -f "$dest/api/$fn.json"; done
fi
chmod -R go-rwx "$dest"
for f in "${copied[@]}"; do echo "Backed up $f -> $dest$f"; done
printf -- '- %s [backup] %d file(s) to backups/%s\n' "$(date '+%Y-%m-%d %H:%M:%S %z')" "${#copied[@]}" "$stamp" >>"$ops/JOURNAL.md"
