#!/usr/bin/env bash
# Backs up one volume. Without --run it only shows the plan. With --run it archives the volume
# read-only from a throwaway container without network into backups/{timestamp}/ and writes a
# SHA-256 file next to the archive. Refuses a volume that a running database container uses:
# stop the database or use its own dump tool instead.
#   bash bin/docker-volume-backup.sh {volume} [--run] [--image busybox:latest]
source "$(dirname "$0")/docker-lib.sh"
volume="" run=no image=busybox:latest
while [[ $# -gt 0 ]]; do
  case $1 in
    --run) run=yes ;;
    --image) image=$2; shift ;;
    -*) echo "Unknown option $1" >&2; exit 2 ;;
    *) volume=$1 ;;
  esac
  shift
done
[[ -n $volume ]] || { echo "Usage: bash bin/docker-volume-backup.sh {volume} [--run] [--image {image}]" >&2; exit 2; }
docker_ready
d volume inspect "$volume" >/dev/null 2>&1 || { echo "FAIL  no volume $volume"; exit 1; }
while IFS=$'\t' read -r name cimage; do
  [[ -n $name ]] || continue
  if is_database_image "$cimage"; then
    echo "REFUSED  $volume is in use by the running database container ${name#/} ($cimage): a file copy of a live database is not consistent. Dump it with the database's own tool, or stop it first."
    exit 1
  fi
  info "In use by the running container ${name#/}: the archive is a live copy"
done < <(d ps --filter "volume=$volume" --format '{{.Names}}	{{.Image}}')
ops=$(cd "$(dirname "$0")/.." && pwd)
stamp=$(date -u +%Y%m%dT%H%M%SZ)
dest=$ops/backups/$stamp
archive=$volume-$stamp.tar.gz
echo "Plan:"
echo "  docker run --rm --network none -v $volume:/data:ro -v $dest:/backup $image tar czf /backup/$archive -C /data ."
echo "  sha256sum $dest/$archive > $dest/$archive.sha256"
echo "  Restore: docker run --rm --network none -v $volume:/data -v $dest:/backup:ro $image tar xzf /backup/$archive -C /data"
[[ $run == yes ]] || { echo "Nothing done; add --run to make the backup."; exit 0; }
mkdir -p "$dest" && chmod 700 "$ops/backups" "$dest"
d run --rm --network none -v "$volume:/data:ro" -v "$dest:/backup" "$image" tar czf "/backup/$archive" -C /data . || { echo "FAIL  the archive could not be written"; exit 1; }
(cd "$dest" && sha256sum "$archive" > "$archive.sha256")
chmod -R go-rwx "$dest"
echo "Written $dest/$archive"
