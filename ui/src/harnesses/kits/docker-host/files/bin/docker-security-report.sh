#!/usr/bin/env bash
# Findings by severity: HIGH (privileged containers, the Docker socket mounted, public database
# ports, the daemon on TCP without TLS), MEDIUM (host namespaces, added capabilities, host paths
# mounted, root users), LOW (unpinned images). Exit 1 when there is a HIGH finding, 2 when Docker
# cannot be reached.
source "$(dirname "$0")/docker-lib.sh"
docker_ready
high=0
HIGH() { high=$((high + 1)); printf 'HIGH    %s\n' "$1"; }
MEDIUM() { printf 'MEDIUM  %s\n' "$1"; }
LOW() { printf 'LOW     %s\n' "$1"; }

section "Daemon"
if pgrep -a dockerd 2>/dev/null | grep -Eq -- '-H *tcp://|--host[= ]tcp://' || grep -Eqs '"tcp://' /etc/docker/daemon.json; then
  if pgrep -a dockerd 2>/dev/null | grep -q -- '--tlsverify' || grep -qs '"tlsverify": *true' /etc/docker/daemon.json; then MEDIUM "The daemon listens on TCP (with TLS verification)"
  else HIGH "The daemon listens on TCP without TLS verification: anyone reaching the port is root"
  fi
else
  ok "The daemon listens on its local socket only"
fi
section "Containers"
while read -r id; do
  [[ -n $id ]] || continue
  IFS=$'\t' read -r name priv pidmode netmode ipc user image caps < <(d inspect --format '{{.Name}}	{{.HostConfig.Privileged}}	{{.HostConfig.PidMode}}	{{.HostConfig.NetworkMode}}	{{.HostConfig.IpcMode}}	{{.Config.User}}	{{.Config.Image}}	{{join .HostConfig.CapAdd ","}}' "$id")
  name=${name#/}
  [[ $priv == true ]] && HIGH "$name runs privileged"
  while IFS=$'\t' read -r type src dest; do
    [[ -n $type ]] || continue
    if [[ $src =~ docker\.sock$ ]]; then HIGH "$name mounts the Docker socket ($dest): it controls the host"
    elif [[ $type == bind && $src =~ ^/(etc|root|boot|var/lib/docker|proc|sys)?/?$ ]]; then MEDIUM "$name mounts the host path $src"
    fi
  done < <(d inspect --format '{{range .Mounts}}{{.Type}}	{{.Source}}	{{.Destination}}{{println}}{{end}}' "$id")
  while IFS=$'\t' read -r cport hostip hostport; do
    [[ -n $cport ]] || continue
    if [[ $cport =~ ^(3306|5432|27017|6379|9200|5984|8086|9000|11211)/ && ($hostip == "" || $hostip == 0.0.0.0 || $hostip == "::") ]]; then HIGH "$name publishes the database port $cport on all addresses (host port $hostport)"; fi
  done < <(d inspect --format '{{range $p, $b := .NetworkSettings.Ports}}{{range $b}}{{$p}}	{{.HostIp}}	{{.HostPort}}{{println}}{{end}}{{end}}' "$id")
  [[ $pidmode == host ]] && MEDIUM "$name shares the host PID namespace"
  [[ $netmode == host ]] && MEDIUM "$name uses the host network"
  [[ $ipc == host ]] && MEDIUM "$name shares the host IPC namespace"
  [[ -n $caps ]] && MEDIUM "$name adds capabilities: $caps"
  [[ -z $user || $user == root || $user == 0 || $user == 0:0 ]] && MEDIUM "$name runs as root"
  [[ $image != *@sha256:* && ( $image != *:* || $image == *:latest ) ]] && LOW "$name uses the unpinned image $image"
done < <(d ps -q)
(( high == 0 )) || { printf '\n%d HIGH finding(s)\n' "$high"; exit 1; }
