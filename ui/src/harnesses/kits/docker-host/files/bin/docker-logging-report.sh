#!/usr/bin/env bash
# Log drivers and options of the daemon and of each container. Exit 1 when a json-file log has no
# max-size (it grows until the disk is full), 2 when Docker cannot be reached.
source "$(dirname "$0")/docker-lib.sh"
docker_ready
section "Daemon default"
info "Driver: $(d info --format '{{.LoggingDriver}}')"
[[ -r /etc/docker/daemon.json ]] && info "daemon.json log-opts: $(python3 -c 'import json; print(json.load(open("/etc/docker/daemon.json")).get("log-opts", {}))' 2>/dev/null)"
section "Containers"
while read -r id; do
  [[ -n $id ]] || continue
  IFS=$'\t' read -r name driver size < <(d inspect --format '{{.Name}}	{{.HostConfig.LogConfig.Type}}	{{index .HostConfig.LogConfig.Config "max-size"}}' "$id")
  name=${name#/}
  if [[ $driver == json-file && -z $size ]]; then problem "$name: json-file without max-size"
  else ok "$name: $driver${size:+ max-size $size}"
  fi
done < <(d ps -aq)
(( PROBLEMS == 0 )) || exit 1
