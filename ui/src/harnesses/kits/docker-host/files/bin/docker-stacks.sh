#!/usr/bin/env bash
# Every compose project with its folder and files (container labels and "compose ls -a") plus the
# folders of STACKS.md. --validate runs "config --quiet" for each and exits 1 when one is invalid;
# --markdown prints inventory rows for STACKS.md.
source "$(dirname "$0")/docker-lib.sh"
mode=${1:-list}
docker_ready
compose=$(compose_cmd)

declare -A folder files
while IFS=$'\t' read -r p dir cfg; do
  [[ -n $p ]] || continue
  folder[$p]=${folder[$p]:-$dir}
  files[$p]=${files[$p]:-$cfg}
done < <(d ps -a --format '{{.Label "com.docker.compose.project"}}	{{.Label "com.docker.compose.project.working_dir"}}	{{.Label "com.docker.compose.project.config_files"}}' | sort -u)
if [[ $compose == compose ]]; then
  while IFS=$'\t' read -r p cfg; do
    [[ -n $p && $p != NAME ]] || continue
    files[$p]=${files[$p]:-$cfg}
    folder[$p]=${folder[$p]:-$(dirname "${cfg%%,*}")}
  done < <(d compose ls -a --format json 2>/dev/null | python3 -c 'import json,sys
for s in json.load(sys.stdin): print(s.get("Name",""), s.get("ConfigFiles",""), sep="\t")' 2>/dev/null)
else
  skip "docker compose ls needs Compose v2"
fi
while IFS= read -r dir; do
  [[ -d $dir ]] || continue
  known=no
  for p in "${!folder[@]}"; do [[ ${folder[$p]} == "$dir" ]] && known=yes; done
  [[ $known == yes ]] && continue
  p=$(basename "$dir")
  folder[$p]=$dir
  for f in compose.yaml compose.yml docker-compose.yml docker-compose.yaml; do [[ -f $dir/$f ]] && { files[$p]=$dir/$f; break; }; done
done < <(stacks_md_folders)

case $mode in
  --markdown)
    for p in $(printf '%s\n' "${!folder[@]}" | sort); do printf '| %s | %s | %s |  |  |  |  |\n' "$p" "${folder[$p]}" "${files[$p]}"; done ;;
  --validate)
    bad=0
    [[ ${#folder[@]} -gt 0 ]] || info "No compose stacks found"
    for p in $(printf '%s\n' "${!folder[@]}" | sort); do
      args=()
      IFS=',' read -ra list <<<"${files[$p]}"
      for f in "${list[@]}"; do [[ -n $f ]] && args+=(-f "$f"); done
      if [[ ${#args[@]} -eq 0 ]]; then skip "$p: no compose file known"; continue; fi
      if [[ -z $compose ]]; then skip "$p: no Compose installed"; continue; fi
      if [[ $compose == compose ]]; then out=$(cd "${folder[$p]}" 2>/dev/null && d compose "${args[@]}" config --quiet 2>&1)
      else out=$(cd "${folder[$p]}" 2>/dev/null && docker-compose "${args[@]}" config -q 2>&1)
      fi
      if [[ $? -eq 0 ]]; then ok "$p: valid"; else problem "$p: $(tail -n 2 <<<"$out" | tr '\n' ' ')"; bad=1; fi
    done
    exit $bad ;;
  *)
    [[ ${#folder[@]} -gt 0 ]] || info "No compose stacks found"
    for p in $(printf '%s\n' "${!folder[@]}" | sort); do printf '%s\n  folder: %s\n  files: %s\n' "$p" "${folder[$p]}" "${files[$p]}"; done ;;
esac
