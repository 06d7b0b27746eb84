#!/usr/bin/env bash
# Engine facts, each container's state, health, restarts, OOM kills and exit codes against its
# restart policy, databases on anonymous volumes, compose projects and standalone containers.
# Exit 1 on problems, 2 when Docker cannot be reached.
source "$(dirname "$0")/docker-lib.sh"
docker_ready

section "Engine"
d info --format 'Server {{.ServerVersion}}, storage {{.Driver}}, data root {{.DockerRootDir}}, logging {{.LoggingDriver}}, {{.Containers}} containers ({{.ContainersRunning}} running)' 2>/dev/null | sed 's/^/      /'
compose=$(compose_cmd)
[[ -n $compose ]] || skip "No Compose installed"

section "Containers"
mapfile -t ids < <(d ps -aq)
[[ ${#ids[@]} -gt 0 ]] || info "No containers"
for id in "${ids[@]}"; do
  IFS=$'\t' read -r name state health restarts oom code policy image project < <(d inspect --format '{{.Name}}	{{.State.Status}}	{{if .State.Health}}{{.State.Health.Status}}{{else}}-{{end}}	{{.RestartCount}}	{{.State.OOMKilled}}	{{.State.ExitCode}}	{{.HostConfig.RestartPolicy.Name}}	{{.Config.Image}}	{{index .Config.Labels "com.docker.compose.project"}}' "$id")
  name=${name#/}
  where=${project:+compose project $project}
  where=${where:-standalone}
  line="$name ($image, $where): $state, health $health, restarts $restarts, restart policy ${policy:-no}"
  if [[ $health == unhealthy ]]; then problem "$line: unhealthy"
  elif [[ $state == restarting ]]; then problem "$line: restarting"
  elif [[ $oom == true ]]; then problem "$line: killed for lack of memory"
  elif [[ $state == exited && $code != 0 && $policy =~ ^(always|unless-stopped|on-failure)$ ]]; then problem "$line: exited with $code although it should restart"
  elif [[ $state == exited && $code != 0 ]]; then warn "$line: exited with $code"
  elif (( restarts > 5 )); then warn "$line: restarted $restarts times"
  else ok "$line"
  fi
  if is_database_image "$image"; then
    while IFS=$'\t' read -r type vname dest; do
      [[ $type == volume && $vname =~ ^[0-9a-f]{64}$ ]] && warn "$name keeps its database at $dest on an anonymous volume: a recreate can lose it"
    done < <(d inspect --format '{{range .Mounts}}{{.Type}}	{{.Name}}	{{.Destination}}{{println}}{{end}}' "$id")
  fi
done

section "Compose projects"
d ps -a --format '{{.Label "com.docker.compose.project"}}' | sort -u | sed '/^$/d; s/^/      /'
(( PROBLEMS == 0 )) || { printf '\n%d problem(s)\n' "$PROBLEMS"; exit 1; }
printf '\nNo problems\n'
