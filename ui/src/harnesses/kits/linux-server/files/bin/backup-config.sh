#!/bin/sh
# Copies files or folders to backups/{UTC timestamp}/{source path} before an edit and prints how to
# restore each. Refuses private keys and password hashes; a folder is copied without them.
. "$(dirname "$0")/lib/common.sh"
[ $# -gt 0 ] || { echo "Usage: sh bin/backup-config.sh /etc/nginx/nginx.conf [more paths]" >&2; exit 2; }

ops=$(ops_dir)
stamp=$(date -u +%Y%m%dT%H%M%SZ)
dest=$ops/backups/$stamp

secret_name() {
  case $(basename "$1") in
    shadow|shadow-|gshadow|gshadow-|.htpasswd|*.htpasswd|id_rsa|id_dsa|id_ecdsa|id_ed25519|id_*_sk|*_key|*.key|*.p12|*.pfx|privkey*.pem|.my.cnf|.pgpass|.netrc) return 0 ;;
  esac
  return 1
}
secret_file() {
  secret_name "$1" && return 0
  pattern='-----BEGIN ([A-Z]+ )?PRIVATE KEY-----|^[^:]+:\$(1|2[aby]?|5|6|y|7)\$'
  if [ -r "$1" ]; then grep -Eqs -- "$pattern" "$1"; else as_root grep -Eqs -- "$pattern" "$1" 2>/dev/null; fi
}

status=0
for src in "$@"; do
  case $src in /*) ;; *) src=$(pwd)/$src ;; esac
  if [ ! -e "$src" ]; then echo "SKIP  $src does not exist"; status=1; continue; fi
  if [ -f "$src" ] && secret_file "$src"; then echo "REFUSED  $src holds a private key or password hashes: never copied"; status=1; continue; fi
  mkdir -p "$dest" && chmod 700 "$ops/backups" "$dest"
  if [ -d "$src" ]; then
    find "$src" -type f 2>/dev/null | while IFS= read -r f; do
      if secret_file "$f"; then echo "left out  $f (private key or password hashes)"; continue; fi
      mkdir -p "$dest$(dirname "$f")" && as_root cp -p "$f" "$dest$f" 2>/dev/null || cp -p "$f" "$dest$f" 2>/dev/null || echo "SKIP  cannot read $f"
    done
  else
    mkdir -p "$dest$(dirname "$src")"
    as_root cp -p "$src" "$dest$src" 2>/dev/null || cp -p "$src" "$dest$src" || { echo "SKIP  cannot read $src"; status=1; continue; }
  fi
  [ "$(id -u)" -eq 0 ] || as_root chown -R "$(id -u):$(id -g)" "$dest" 2>/dev/null || true
  chmod -R go-rwx "$dest"
  echo "Backed up $src -> $dest$src"
  echo "  Restore: sudo cp -a '$dest$src' '$src'"
done
exit $status
