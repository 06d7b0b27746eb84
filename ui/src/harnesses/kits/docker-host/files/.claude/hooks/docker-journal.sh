#!/usr/bin/env bash
# PostToolUse and PostToolUseFailure hook: appends each state-changing docker command, and each
# edit of a compose, daemon or proxy file, to the change journal in the Linux kit's line format,
# with "(docker; in {folder})". When the Linux kit's journal hook is installed in the same folder
# it journals the commands, and this hook records only the edits.
# Journal: $QUENVEL_OPS_JOURNAL, else JOURNAL.md in the project folder, else ~/ops/JOURNAL.md.
# QUENVEL_HOOK_PARSER (jq, python3 or sed) forces the JSON parser. Prints nothing, exits 0.
umask 077
export LC_ALL=C

input=$(head -c 200000 2>/dev/null | tr -d '\000') || exit 0
[[ -n $input ]] || exit 0

parser=${QUENVEL_HOOK_PARSER:-}
if [[ -z $parser ]]; then
  if command -v jq >/dev/null 2>&1; then parser=jq
  elif command -v python3 >/dev/null 2>&1; then parser=python3
  else parser='sed'
  fi
fi

# One field per line: tool, command, file, cwd, event, interrupted, exit code, exit code in the error.
case $parser in
  jq)
    fields=$(jq -r '
      def one: tostring | gsub("[\\n\\r\\t]"; " ");
      def str: if type == "string" then . else "" end;
      ((.tool_name // "") | str | one),
      ((.tool_input.command // "") | str | one),
      ((.tool_input.file_path // .tool_input.notebook_path // "") | str | one),
      ((.cwd // "") | str | one),
      ((.hook_event_name // "") | str | one),
      (if ((.tool_response | type) == "object" and .tool_response.interrupted == true) or .is_interrupt == true then "yes" else "no" end),
      ((if (.tool_response | type) == "object" then (.tool_response.exit_code // .tool_response.exitCode // .tool_response.returnCode // "") else "" end) | one),
      ((.error // "") | one | (capture("[Ee]xit code:? *(?<n>[0-9]+)") | .n) // "")' <<<"$input" 2>/dev/null) || exit 0 ;;
  python3)
    fields=$(python3 -c '
import json, re, sys
d = json.load(sys.stdin)
r = d.get("tool_response") if isinstance(d.get("tool_response"), dict) else {}
t = d.get("tool_input") if isinstance(d.get("tool_input"), dict) else {}
one = lambda v: re.sub(r"[\n\r\t]", " ", v if isinstance(v, str) else "")
m = re.search(r"[Ee]xit code:? *([0-9]+)", str(d.get("error") or ""))
code = next((r[x] for x in ("exit_code", "exitCode", "returnCode") if x in r), "")
for v in (d.get("tool_name"), t.get("command"), t.get("file_path") or t.get("notebook_path"), d.get("cwd"), d.get("hook_event_name")):
    print(one(v))
print("yes" if r.get("interrupted") is True or d.get("is_interrupt") is True else "no")
print(str(code))
print(m.group(1) if m else "")' <<<"$input" 2>/dev/null) || exit 0 ;;
  *)
    flat=${input//$'\n'/ }
    str() { sed -nE "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"(([^\"\\\\]|\\\\.)*)\".*/\\1/p" <<<"$flat" | sed 's/\\"/"/g; s/\\[nrt]/ /g; s/\\\\/\\/g'; }
    fields=$(
      for key in tool_name command file_path cwd hook_event_name; do printf '%s\n' "$(str "$key" | head -n 1)"; done
      if grep -Eq '"(interrupted|is_interrupt)"[[:space:]]*:[[:space:]]*true' <<<"$flat"; then echo yes; else echo no; fi
      printf '%s\n' "$(sed -nE 's/.*"(exit_code|exitCode|returnCode)"[[:space:]]*:[[:space:]]*([0-9]+).*/\2/p' <<<"$flat")"
      printf '%s\n' "$(sed -nE 's/.*"error"[[:space:]]*:[[:space:]]*"[^"]*[Ee]xit code:? *([0-9]+).*/\1/p' <<<"$flat")"
    ) ;;
esac
{
  IFS= read -r tool; IFS= read -r cmd; IFS= read -r file; IFS= read -r cwd
  IFS= read -r event; IFS= read -r interrupted; IFS= read -r code; IFS= read -r failcode
} <<<"$fields"
cmd=${cmd%"${cmd##*[! ]}"}
project=${CLAUDE_PROJECT_DIR:-$cwd}
folder=${cwd:-$project}

# A docker command that changes something: anything but the inspection subcommands.
changes_docker() {
  local seg
  while IFS= read -r seg; do
    seg=$(sed -E 's/^ +//; s/^(sudo( +-[a-zA-Z]+)*|env|nohup|time|command) +//' <<<"$seg")
    [[ $seg =~ ^(docker|docker-compose|/usr/bin/docker|/usr/local/bin/docker)( |$) ]] || continue
    seg=$(sed -E 's/^[^ ]+//; s/ (-H|--host|--context|-c|--config|-l|--log-level) +[^ ]+//g; s/ --[a-z-]+=[^ ]+//g; s/^ +//' <<<"$seg")
    [[ $seg =~ ^(compose|stack)( |$) ]] && seg=$(sed -E 's/^[a-z]+//; s/ (-f|--file|-p|--project-name|--project-directory|--env-file|--profile) +[^ ]+//g; s/ --[a-z-]+=[^ ]+//g; s/^ +//' <<<"$seg")
    [[ $seg =~ ^(ps|ls|images|logs|inspect|version|info|stats|top|port|diff|events|history|search|config|help|-v|--version|--help)( |$) ]] && continue
    [[ $seg =~ ^(system df|volume (ls|inspect)|network (ls|inspect)|image (ls|inspect|history)|container (ls|inspect|logs|top|port|diff|stats)|context (ls|inspect|show)|buildx (ls|inspect|version)|compose (ls|ps|logs|config|images|top|version))( |$) ]] && continue
    [[ -z $seg ]] && continue
    return 0
  done < <(tr ';&|' '\n\n\n' <<<"$cmd")
  return 1
}

edited_file_matters() {
  local name=${1##*/}
  [[ $name =~ ^(docker-)?compose(\.[A-Za-z0-9_-]+)?\.ya?ml$ || $name == daemon.json || $name == Caddyfile || $name =~ ^traefik.*\.(ya?ml|toml)$ ]] && return 0
  [[ $1 =~ /(traefik|caddy|nginx-proxy|proxy|dynamic)/[^/]+\.(ya?ml|toml|conf|json)$ || $1 =~ /etc/docker/ ]] && return 0
  return 1
}

mask() {
  sed -E '
    s/((mysql|mariadb|mysqldump|mysqladmin|mariadb-dump|mysqlcheck|mysqlimport)[^;&|]* -p)[^ ;&|]+/\1***/g
    s/(login[^;&|]* -p( +|=)?)[^ ;&|]+/\1***/g
    s/(--(password|passwd|pass|db-password|dbpass))(=| +)("[^"]*"|'\''[^'\'']*'\''|[^ ;&|]+)/\1\3***/g
    s/(^|[^A-Za-z0-9_])([A-Za-z0-9_]*([Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd]|PASSWD|passwd|PASS|SECRET|[Ss]ecret|TOKEN|[Tt]oken|API_?KEY|[Aa]pi_?[Kk]ey|ACCESS_KEY|PRIVATE_KEY|CREDENTIALS?|AUTH)[A-Za-z0-9_]*)=("[^"]*"|'\''[^'\'']*'\''|[^ ;&|]*)/\1\2=***/g
    s/([Bb]earer +)[A-Za-z0-9._~+\/=-]+/\1***/g
    s#([A-Za-z][A-Za-z0-9+.-]*://[^/:@ ]*):[^@/ ]*@#\1:***@#g
    s/((IDENTIFIED|identified)( +(WITH|with) +[A-Za-z_]+)? +(BY|by|AS|as) +(PASSWORD +|password +)?)("[^"]*"|'\''[^'\'']*'\'')/\1'\''***'\''/g
    s/((PASSWORD|password) *\( *)("[^"]*"|'\''[^'\'']*'\'')/\1'\''***'\''/g'
}

entry=""
if [[ $tool == Bash ]]; then
  [[ -n $cmd ]] || exit 0
  [[ -n $project && -f $project/.claude/hooks/journal.sh ]] && exit 0
  changes_docker || exit 0
  if [[ $interrupted == yes ]]; then status=interrupted
  elif [[ $event == PostToolUseFailure ]]; then status=${failcode:+exit=$failcode}; status=${status:-failed}
  else [[ $code =~ ^[0-9]+$ ]] || code=0; status="exit=$code"
  fi
  line=$(mask <<<"$cmd")
  (( ${#line} > 1500 )) && line="${line:0:1500} [...]"
  entry="$status \`$line\` (docker; in $folder)"
elif [[ $tool =~ ^(Edit|Write|MultiEdit|NotebookEdit)$ && -n $file ]]; then
  [[ $file == /* ]] || file=$folder/$file
  edited_file_matters "$file" || exit 0
  [[ $event == PostToolUseFailure ]] && exit 0
  entry="exit=0 \`edit $file\` (docker; in $folder)"
else
  exit 0
fi

if [[ -n ${QUENVEL_OPS_JOURNAL:-} ]]; then journal=$QUENVEL_OPS_JOURNAL
elif [[ -n $project ]]; then journal=$project/JOURNAL.md
else journal=$HOME/ops/JOURNAL.md
fi
mkdir -p "$(dirname "$journal")" 2>/dev/null || exit 0
if [[ ! -e $journal ]]; then
  printf '# Change journal\n\nOldest first, append only. Hook lines are marked "auto".\n\n' >>"$journal" 2>/dev/null || exit 0
fi
printf -- '- auto %s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$entry" >>"$journal" 2>/dev/null
exit 0
