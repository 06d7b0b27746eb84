#!/usr/bin/env bash
# One container in depth: state, restarts, health log, mounts, ports, networks, resources, and its
# environment variable names (never their values).
source "$(dirname "$0")/docker-lib.sh"
[[ $# -eq 1 ]] || { echo "Usage: bash bin/docker-container-report.sh {container}" >&2; exit 2; }
docker_ready
c=$1
d inspect "$c" >/dev/null 2>&1 || { echo "FAIL  no container $c"; exit 1; }
section "State"
d inspect --format 'Image {{.Config.Image}} ({{.Image}})
Status {{.State.Status}} since {{.State.StartedAt}}, exit code {{.State.ExitCode}}, OOM killed {{.State.OOMKilled}}
Restarts {{.RestartCount}}, policy {{.HostConfig.RestartPolicy.Name}}
User {{if .Config.User}}{{.Config.User}}{{else}}root (default){{end}}, privileged {{.HostConfig.Privileged}}' "$c" | sed 's/^/      /'
section "Health"
d inspect --format '{{if .State.Health}}{{range .State.Health.Log}}{{.End}} exit {{.ExitCode}}{{println}}{{end}}{{else}}no health check{{end}}' "$c" | tail -n 5 | sed 's/^/      /'
section "Mounts"
d inspect --format '{{range .Mounts}}{{.Type}} {{if .Name}}{{.Name}}{{else}}{{.Source}}{{end}} -> {{.Destination}} ({{if .RW}}rw{{else}}ro{{end}}){{println}}{{end}}' "$c" | sed '/^$/d; s/^/      /'
section "Ports and networks"
d port "$c" 2>/dev/null | sed 's/^/      /'
d inspect --format '{{range $n, $v := .NetworkSettings.Networks}}{{$n}} {{$v.IPAddress}}{{println}}{{end}}' "$c" | sed '/^$/d; s/^/      /'
section "Environment variable names"
d inspect --format '{{range .Config.Env}}{{println .}}{{end}}' "$c" | cut -d= -f1 | sed '/^$/d; s/^/      /'
section "Last log lines"
d logs --tail 20 "$c" 2>&1 | sed 's/^/      /'
