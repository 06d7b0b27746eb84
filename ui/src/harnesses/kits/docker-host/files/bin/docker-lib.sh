#!/usr/bin/env bash
# Shared read-only functions of the Docker reports; sourced only.
# Findings print as OK, INFO, WARN, FAIL or SKIP (the security report uses HIGH, MEDIUM, LOW).
umask 077
export LC_ALL=C

PROBLEMS=0
section() { printf '\n== %s ==\n' "$1"; }
ok() { printf 'OK    %s\n' "$1"; }
info() { printf '      %s\n' "$1"; }
warn() { printf 'WARN  %s\n' "$1"; }
problem() { PROBLEMS=$((PROBLEMS + 1)); printf 'FAIL  %s\n' "$1"; }
skip() { printf 'SKIP  %s\n' "$1"; }

# The docker command, through sudo -n when the socket is not ours.
DOCKER=(docker)
docker_ready() {
  command -v docker >/dev/null 2>&1 || { echo "FAIL  docker is not installed"; exit 2; }
  if docker info >/dev/null 2>&1; then return 0; fi
  if [[ $(id -u) -ne 0 ]] && sudo -n docker info >/dev/null 2>&1; then DOCKER=(sudo -n docker); return 0; fi
  echo "FAIL  Docker is not reachable (daemon stopped, or no access to the socket: run the report with sudo)"
  exit 2
}
d() { "${DOCKER[@]}" "$@"; }

# Compose v2 as "docker compose", else v1 "docker-compose", else nothing.
compose_cmd() {
  if d compose version >/dev/null 2>&1; then echo "compose"
  elif command -v docker-compose >/dev/null 2>&1; then echo "docker-compose"
  fi
}

is_database_image() { [[ $1 =~ (^|/)(mysql|mariadb|postgres|postgis|mongo|redis|valkey|elasticsearch|opensearch|influxdb|clickhouse|cassandra|couchdb|timescaledb)([:@]|$) ]]; }

# The folders of STACKS.md rows (second column), for stacks the labels do not show.
stacks_md_folders() {
  local md
  md="$(dirname "${BASH_SOURCE[0]}")/../STACKS.md"
  [[ -f $md ]] || return 0
  awk -F'|' 'NF > 3 && $3 ~ /\// { gsub(/^[ `]+|[ `]+$/, "", $3); print $3 }' "$md"
}
