#!/bin/sh
# PostToolUse and PostToolUseFailure hook for Bash: appends one line per state-changing command to
# the change journal, "- auto {UTC time} {status} `{command}`", with secrets masked and the
# command cut to 1,500 characters. Read-only commands are skipped. Prints nothing, never blocks,
# always exits 0.
umask 077
LC_ALL=C
export LC_ALL

input=$(head -c 200000 2>/dev/null) || exit 0
[ -n "$input" ] || exit 0

# The hook input's command (one line) and, on the lines after it, the event, whether the command
# was interrupted, its exit code when the input names one, and the exit code in the error text.
parser=${QUENVEL_HOOK_PARSER:-}
if [ -z "$parser" ]; then
  if command -v jq >/dev/null 2>&1; then parser=jq
  elif command -v python3 >/dev/null 2>&1; then parser=python3
  else parser='sed'
  fi
fi
case $parser in
  jq)
    fields=$(printf '%s' "$input" | jq -r '
      def one: tostring | gsub("[\n\r\t]"; " ");
      ((.tool_input.command // "") | if type == "string" then . else "" end | one),
      ((.hook_event_name // "") | one),
      (if ((.tool_response | type) == "object" and .tool_response.interrupted == true) or .is_interrupt == true then "yes" else "no" end),
      ((if (.tool_response | type) == "object" then (.tool_response.exit_code // .tool_response.exitCode // .tool_response.returnCode // "") else "" end) | one),
      ((.error // "") | one | (capture("[Ee]xit code:? *(?<n>[0-9]+)") | .n) // "")' 2>/dev/null) || exit 0 ;;
  python3)
    fields=$(printf '%s' "$input" | python3 -c '
import json, re, sys
d = json.load(sys.stdin)
r = d.get("tool_response") if isinstance(d.get("tool_response"), dict) else {}
one = lambda v: re.sub(r"[\n\r\t]", " ", v if isinstance(v, str) else json.dumps(v))
c = (d.get("tool_input") or {}).get("command", "")
m = re.search(r"[Ee]xit code:? *([0-9]+)", str(d.get("error") or ""))
print(one(c if isinstance(c, str) else ""))
print(one(d.get("hook_event_name", "")))
print("yes" if r.get("interrupted") is True or d.get("is_interrupt") is True else "no")
print(one(next((r[x] for x in ("exit_code", "exitCode", "returnCode") if x in r), "")))
print(m.group(1) if m else "")' 2>/dev/null) || exit 0 ;;
  *)
    flat=$(printf '%s' "$input" | tr '\n\r\t' '   ')
    fields=$(
      printf '%s\n' "$(printf '%s' "$flat" | sed -nE 's/.*"command"[[:space:]]*:[[:space:]]*"(([^"\\]|\\.)*)".*/\1/p' | sed 's/\\"/"/g; s/\\[nrt]/ /g; s/\\\\/\\/g')"
      printf '%s\n' "$(printf '%s' "$flat" | sed -nE 's/.*"hook_event_name"[[:space:]]*:[[:space:]]*"([A-Za-z]*)".*/\1/p')"
      if printf '%s' "$flat" | grep -Eq '"(interrupted|is_interrupt)"[[:space:]]*:[[:space:]]*true'; then echo yes; else echo no; fi
      printf '%s\n' "$(printf '%s' "$flat" | sed -nE 's/.*"(exit_code|exitCode|returnCode)"[[:space:]]*:[[:space:]]*([0-9]+).*/\2/p')"
      printf '%s\n' "$(printf '%s' "$flat" | sed -nE 's/.*"error"[[:space:]]*:[[:space:]]*"[^"]*[Ee]xit code:? *([0-9]+).*/\1/p')"
    ) ;;
esac
{
  IFS= read -r cmd
  IFS= read -r event
  IFS= read -r interrupted
  IFS= read -r code
  IFS= read -r failcode
} <<EOF_FIELDS
$fields
EOF_FIELDS
cmd=$(printf '%s' "$cmd" | sed 's/ *$//')
[ -n "$cmd" ] || exit 0

# Read-only when every simple command is an inspection and nothing is redirected into a file.
readonly_command() {
  printf '%s\n' "$1" | sed -E 's/[0-9]*>&[0-9]|[0-9]*> *\/dev\/null//g' | grep -q '>' && return 1
  printf '%s\n' "$1" | tr ';&|' '\n\n\n' | sed -E 's/^ +//; s/^(sudo( +-[a-zA-Z]+)*|env|nohup|time|command) +//; s/ +$//' | while IFS= read -r seg; do
    [ -n "$seg" ] || continue
    case $seg in
      ls|ls\ *|cat\ *|tac\ *|head\ *|tail\ *|less\ *|more\ *|grep\ *|egrep\ *|zgrep\ *|zcat\ *|wc\ *|stat\ *|file\ *|du\ *|df|df\ *|free|free\ *|uptime|uptime\ *|ps|ps\ *|pgrep\ *|pstree*|top\ -b*|id|id\ *|whoami|who|who\ *|w|last*|date|date\ *|uname*|hostname|hostnamectl|hostnamectl\ status*|pwd|echo\ *|printf\ *|true|test\ *|\[\ *|which\ *|type\ *|command\ -v\ *) ;;
      ss\ *|netstat\ *|ip\ a*|ip\ r*|ip\ -br*|dig\ *|host\ *|getent\ *|ping\ -c*|lsblk*|findmnt*|mount|lsof*|vmstat*|iostat*|mpstat*|sar\ *|dmesg*|timedatectl|timedatectl\ status*|sha256sum\ *|md5sum\ *|diff\ *|cmp\ *|sort*|uniq*|cut\ *|awk\ *|jq\ *|tr\ *|column*|nproc|lscpu*|sestatus*|getenforce|aa-status*) ;;
      systemctl\ status*|systemctl\ list-*|systemctl\ is-*|systemctl\ show*|systemctl\ cat*|systemctl\ --failed*|systemctl\ --user\ status*|journalctl*) case $seg in *--vacuum*|*--rotate*|*--flush*) return 1 ;; esac ;;
      apt\ list*|apt-cache\ *|dpkg\ -l*|dpkg\ -s*|dpkg\ -L*|rpm\ -q*|dnf\ check-update*|dnf\ list*|dnf\ info*|dnf\ updateinfo*|dnf\ advisory*|dnf\ needs-restarting*|needs-restarting*|dnf\ history\ list*) ;;
      nginx\ -t|nginx\ -T|apache2ctl\ configtest|apache2ctl\ -S|apachectl\ configtest|apachectl\ -t|apachectl\ -S|sshd\ -t*|sshd\ -T*|visudo\ -c*|ufw\ status*|firewall-cmd\ --list*|firewall-cmd\ --state|nft\ list*|iptables\ -S*|iptables\ -L*|fail2ban-client\ status*|certbot\ certificates*|crontab\ -l*|openssl\ x509*|openssl\ s_client*) ;;
      git\ status*|git\ log*|git\ diff*|git\ show*|docker\ ps*|docker\ images*|docker\ logs*|docker\ inspect*|docker\ version*|docker\ info*|docker\ stats*|docker\ system\ df*|docker\ compose\ ls*|docker\ compose\ ps*|docker\ compose\ logs*|docker\ compose\ config*) ;;
      sh\ bin/*-report.sh*|sh\ bin/host-info.sh*|sh\ bin/ssh-audit.sh*|sh\ bin/validate-configs.sh*|sh\ bin/lockout-check.sh*|sh\ bin/journal-check.sh*|bash\ bin/docker-*-report.sh*|bash\ bin/docker-stacks.sh|bash\ bin/docker-stacks.sh\ --validate|bash\ bin/docker-image-digests.sh|bash\ bin/docker-env-keys.sh*) ;;
      sudo\ -v|sudo\ -n\ true|sudo\ -l*) ;;
      find\ *) case $seg in *-delete*|*-exec*|*-ok\ *|*-fprint*) return 1 ;; esac ;;
      sed\ *) case $seg in *' -i'*|*--in-place*) return 1 ;; esac ;;
      *) return 1 ;;
    esac
  done
}
readonly_command "$cmd" && exit 0

# Database password options, --password values, secret-named variables, Bearer tokens,
# credentials in URLs and SQL passwords.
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

if [ "$interrupted" = yes ]; then
  status=interrupted
elif [ "$event" = PostToolUseFailure ]; then
  if [ -n "$failcode" ]; then status="exit=$failcode"; else status=failed; fi
else
  case $code in ''|*[!0-9]*) code=0 ;; esac
  status="exit=$code"
fi

line=$(printf '%s\n' "$cmd" | mask | awk '{ if (length($0) > 1500) print substr($0, 1, 1500) " [...]"; else print }')

if [ -n "${QUENVEL_OPS_JOURNAL:-}" ]; then
  journal=$QUENVEL_OPS_JOURNAL
elif [ -n "${CLAUDE_PROJECT_DIR:-}" ]; then
  journal=$CLAUDE_PROJECT_DIR/JOURNAL.md
else
  journal=$HOME/ops/JOURNAL.md
fi
dir=$(dirname "$journal")
[ -d "$dir" ] || mkdir -p "$dir" 2>/dev/null || exit 0
if [ ! -e "$journal" ]; then
  printf '# Change journal\n\nOldest first, append only. Hook lines are marked "auto".\n\n' >>"$journal" 2>/dev/null || exit 0
fi
printf -- '- auto %s %s `%s`\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$status" "$line" >>"$journal" 2>/dev/null
exit 0
