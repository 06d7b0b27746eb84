#!/usr/bin/env bash
# Data-root usage, what each cleanup would remove, and the safe cleanup order. Removes nothing.
source "$(dirname "$0")/docker-lib.sh"
docker_ready
root=$(d info --format '{{.DockerRootDir}}')
section "Data root $root"
df -h "$root" 2>/dev/null | sed 's/^/      /'
section "docker system df"
d system df | sed 's/^/      /'
section "What each cleanup removes"
info "docker builder prune -f --filter until=168h: build cache older than 7 days (safe)"
info "docker image prune -f: dangling images only (safe)"
info "docker container prune: every stopped container (check none is kept on purpose)"
info "docker image prune -a: every image no container uses (rollbacks then need a pull)"
info "docker network prune: unused networks"
info "Volumes are never pruned: they hold data"
section "Safe order"
info "1. build cache  2. dangling images  3. stopped containers you named  4. unused images after recording digests"
