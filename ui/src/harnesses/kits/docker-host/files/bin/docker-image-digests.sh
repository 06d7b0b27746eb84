#!/usr/bin/env bash
# A Markdown table of each container's image reference, image id and repository digest, to paste
# into the journal before an update (the rollback target).
source "$(dirname "$0")/docker-lib.sh"
docker_ready
printf '\n### Image digests %s\n\n| Container | Image | Image id | Repo digest |\n|---|---|---|---|\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
while read -r id; do
  [[ -n $id ]] || continue
  IFS=$'\t' read -r name image imgid < <(d inspect --format '{{.Name}}	{{.Config.Image}}	{{.Image}}' "$id")
  digest=$(d image inspect --format '{{join .RepoDigests ", "}}' "$imgid" 2>/dev/null)
  printf '| %s | %s | %s | %s |\n' "${name#/}" "$image" "${imgid:0:19}" "${digest:-none (local image)}"
done < <(d ps -aq)
