#!/usr/bin/env bash
# The variable names of env files, each marked set or empty; never the values. Without arguments:
# the .env files next to the compose files of the known stacks.
source "$(dirname "$0")/docker-lib.sh"
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then
  while IFS= read -r dir; do [[ -f $dir/.env ]] && files+=("$dir/.env"); done < <(
    { docker ps -a --format '{{.Label "com.docker.compose.project.working_dir"}}' 2>/dev/null; stacks_md_folders; } | sed '/^$/d' | sort -u)
fi
[[ ${#files[@]} -gt 0 ]] || { info "No env files found; name them as arguments"; exit 0; }
for f in "${files[@]}"; do
  section "$f"
  if [[ ! -r $f ]]; then skip "not readable"; continue; fi
  sed -nE 's/^[[:space:]]*(export[[:space:]]+)?([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*=[[:space:]]*(.*)$/\2 \3/p' "$f" | while read -r key value; do
    if [[ -z $value || $value == '""' || $value == "''" ]]; then printf '      %s  empty\n' "$key"; else printf '      %s  set\n' "$key"; fi
  done
done
