#!/bin/sh
# PreToolUse backstop for Bash: blocks the "Never" list of AGENTS.md with exit 2 and a reason on
# standard error. Reads at most 200,000 bytes, takes the command with jq, python3 or sed (the raw
# text when parsing fails), and normalises it so quoting and paths do not hide a command.
# Anything unexpected lets the command through (exit 0): the permission rules still apply.
umask 077
LC_ALL=C
export LC_ALL

input=$(head -c 200000 2>/dev/null) || exit 0
[ -n "$input" ] || exit 0

cmd=""
parsed=no
if command -v jq >/dev/null 2>&1; then
  if cmd=$(printf '%s' "$input" | jq -r 'if (.tool_input.command | type) == "string" then .tool_input.command else "" end' 2>/dev/null); then
    parsed=yes
  fi
elif command -v python3 >/dev/null 2>&1; then
  if cmd=$(printf '%s' "$input" | python3 -c '
import json, sys
d = json.load(sys.stdin)
c = d.get("tool_input", {}).get("command", "") if isinstance(d, dict) else ""
sys.stdout.write(c if isinstance(c, str) else "")' 2>/dev/null); then
    parsed=yes
  fi
fi
if [ "$parsed" = no ]; then
  cmd=$(printf '%s' "$input" | tr '\n' ' ' | sed -nE 's/.*"command"[[:space:]]*:[[:space:]]*"(([^"\\]|\\.)*)".*/\1/p' | sed 's/\\"/"/g; s/\\n/; /g; s/\\\\/\\/g')
  [ -n "$cmd" ] || cmd=$input
fi
[ -n "$cmd" ] || exit 0

block() {
  printf 'Blocked by the linux-server harness guard: %s\n' "$1" >&2
  exit 2
}

# One line of normalised text: shell wrappers unwrapped, quotes and backslashes dropped, SQL
# comments gone, paths collapsed, leading directories of programs dropped.
norm=$(printf '%s\n' "$cmd" | tr '\n\r\t' ';  ' | sed -E '
  s#/\*[^*]*\*/# #g
  s/["'\''\\]//g
  s/`/; /g
  s/\$\(/; /g
  s#(^|[;&|( ])(sudo +)?(ba|da|z|k|fi)?sh +(-[a-zA-Z]+ +)*-[a-zA-Z]*c +#\1; #g
  s#(^|[;&|( ])eval +#\1; #g
  s#/+#/#g
  :dot
  s#/\./#/#g
  s#/\.$#/#
  t dot
  :up
  s#/[^/ ;&|.][^/ ;&|]*/\.\.(/|( |;|&|\||$))#/\2#
  t up
  s#(^|[;&|(] *|sudo +|env +|exec +|nohup +|xargs +|command +|time +|nice +)/([^ ;&|/]*/)*([^ ;&|/]+)#\1\3#g
  s/[[:space:]]+/ /g')

# Each simple command on its own line, without sudo, env assignments and runners in front.
segments=$(printf '%s\n' "$norm" | tr ';&|' '\n\n\n' | sed -E '
  s/^ +//
  s/^\( *//
  :strip
  s/^(sudo( +-[a-zA-Z]+( +[a-z][a-z0-9_-]*)?)*|env( +-[a-z]+)*|nohup|exec|command|builtin|time|xargs( +-[a-zA-Z0-9]+)*|nice( +-n +-?[0-9]+)?|timeout( +-[a-z]+)* +[0-9]+[smh]?|[A-Za-z_][A-Za-z0-9_]*=[^ ]*) +//
  t strip
  s/ +$//')

# The rules, in order; the first that holds gives the reason. "n" rules look at the whole text,
# "s" rules at each simple command, "i" ignores case. The text comes first on the input, then the
# simple commands, one a line.
reason=$(printf '%s\n%s\n' "$norm" "$segments" | awk '
BEGIN {
  E = "( |;|&|[|]|[)]|$)"
  SYS = "(/|/\\*|~|~/|~/\\*|\\$HOME|\\$HOME/|\\$HOME/\\*|\\$\\{HOME\\}|/(bin|boot|dev|etc|home|lib|lib32|lib64|opt|proc|root|run|sbin|srv|sys|usr|var)/?\\*?|/home/[^/ ]+/?\\*?)"
  n = 0
  rule("n", "(^|[;&|(] *)sudo( +-[a-zA-Z]+)* +-[a-zA-Z]*[is]" E "|(^|[;&|(] *)sudo( +-[a-zA-Z]+( +[a-z][a-z0-9_-]*)?)* +(su|bash|sh|dash|zsh|ksh|fish)( +-[a-z-]*)*( *[;&|)]|$)", "a root shell through sudo")
  rule("s", "^su( +-[a-z]*| +root)*$", "a root shell through su")
  rule("s", "^\\$(\\{|[A-Za-z_])", "a variable used as the command")
  rule("s", "^rm( .*)? (-[a-zA-Z]*[rRf][a-zA-Z]*|--recursive|--force)( .*)? " SYS E, "a recursive or forced delete of the root, a system folder or a home folder")
  rule("s", "^(rm|shred|unlink|rmdir) (.* )?(\\./)?(backups|[^ ]*/backups)(/[^ ]*)?" E "|^find .*backups.* -delete", "deleting backups")
  rule("s", "^(rm|shred|unlink|truncate|mv) .*JOURNAL\\.md", "deleting or rewriting the change journal")
  rule("t", "(^|[^>0-9&])> *[^ ;&|>]*JOURNAL\\.md|(^|[;&|] *)tee( +-[a-zA-Z]+)*( +[^ -][^ ]*)* [^ ]*JOURNAL\\.md", "rewriting the change journal")
  rule("s", "^(sed -[a-zA-Z]*i|perl -[a-zA-Z]*i|cp .* |dd .*of=|vi |vim |nano |ed )[^;&|]*JOURNAL\\.md" E, "rewriting the change journal")
  rule("s", "^(mkfs(\\.[a-z0-9]+)?|mke2fs|mkswap|wipefs|fdisk|sfdisk|cfdisk|gdisk|sgdisk|parted|blkdiscard)" E, "formatting or partitioning a disk")
  rule("s", "^(dd .*of=|shred .*|cat .*> *)/dev/(sd|hd|vd|xvd|nvme|mmcblk|dm-|md|loop|disk)", "writing to a block device")
  rule("n", "> */dev/(sd|hd|vd|xvd|nvme|mmcblk|dm-|md)[a-z0-9]*", "writing to a block device")
  rule("s", "^(iptables|ip6tables)( .*)? (-F|--flush|-X|--delete-chain)" E "|^(iptables|ip6tables) .*-P (INPUT|FORWARD|OUTPUT) ACCEPT|^nft .*flush ruleset|^ufw (disable|reset)" E "|^systemctl (stop|disable|mask|kill) .*(firewalld|ufw|nftables|iptables|netfilter-persistent)|^service (firewalld|ufw|iptables|nftables) stop|^firewall-cmd .*--set-default-zone=trusted", "flushing or disabling the firewall")
  rule("s", "^setenforce (0|[Pp]ermissive)|^systemctl (stop|disable|mask|kill) .*apparmor|^aa-teardown|^service apparmor (stop|teardown)", "switching off SELinux or AppArmor")
  rule("n", "SELINUX=(disabled|permissive)", "switching off SELinux or AppArmor")
  rule("s", "^chmod .*(-[a-zA-Z]*R[a-zA-Z]*|--recursive) .*0?777|^chmod .*0?777 .*(-R|--recursive)|^chmod .*(-R|--recursive) .*a\\+rwx", "a recursive chmod 777")
  rule("s", "^(passwd( +-[a-z]+)*( +root)?|chpasswd.*|usermod .*-p .*|vipw.*|vigr.*|pwconv|pwunconv)$", "changing passwords or the password database")
  rule("s", "^passwd .*root" E, "changing root'"'"'s password")
  rule("n", "(>|tee( -a)?|sed -[a-z]*i[^ ]*|cp|mv|install|ln)( [^;&|]*)? /etc/(shadow|gshadow|passwd|group|sudoers)-?" E, "changing the password database or sudoers")
  rule("s", "^systemctl (stop|disable|mask|kill) (.* )?(ssh|sshd|openssh-server)(\\.service|\\.socket)?" E "|^service (ssh|sshd) stop|^(pkill|killall)( .*)? sshd|^(ssh|sshd) stop$", "stopping SSH, which locks everyone out")
  rule("s", "^(reboot|shutdown|poweroff|halt)" E "|^(init|telinit) [06]" E "|^systemctl (reboot|poweroff|halt|kexec|suspend|hibernate)|^kexec ", "a reboot or shutdown")
  rule("n", "(curl|wget|fetch)[^;&]*[|] *(sudo +)?(env +)?(sh|bash|dash|zsh|ksh|python3?|perl|ruby|php)" E "|(sh|bash|zsh|dash) +< *[(] *(curl|wget)", "a download piped into a shell")
  rule("n", "(^|[;&|(] *)(python3?|python2|perl|ruby|php|node|nodejs|lua)( [^;&|]*)? (-[a-zA-Z]*[ceE]|-r|--eval) .*(os\\.system|subprocess|shutil\\.rmtree|os\\.remove|os\\.unlink|rmtree|unlink|rmdir|system|exec|popen|passthru|shell_exec|child_process|spawn|rm -r)", "an interpreter running dangerous inline code")
  rule("s", "^(cat|tac|less|more|head|tail|grep|egrep|fgrep|zcat|strings|xxd|od|hexdump|base64|cp|scp|rsync|openssl|sed|awk|vi|vim|nano|view|dd|tar|zip|curl|nc)( .*)?(/etc/shadow|/etc/gshadow|id_(rsa|dsa|ecdsa|ed25519)([^.a-z0-9_]|$)|ssh_host_[a-z0-9]+_key([^.a-z0-9_]|$)|privkey[^ ]*\\.pem|[^ ]\\.key" E "|/etc/ssl/private|\\.my\\.cnf|\\.pgpass|\\.netrc|\\.aws/credentials|\\.git-credentials)", "reading a private key or a secret file")
  rule("s", "^crontab( .*)? -[a-z]*r[a-z]*" E, "crontab -r removes every cron job")
  rule("ni", "drop +(database|schema)" E, "dropping a database")
  rule("si", "^(mysqladmin .* drop|dropdb)" E "|^mysqladmin( .*)? drop ", "dropping a database")
  rule("n", "(>|tee|sed -[a-z]*i|rm|mv|cp|chmod|chown|truncate|ln|install|touch|vi|vim|nano|ed|perl -[a-z]*i)( [^;&|]*)? [^ ]*\\.claude/(settings(\\.local)?\\.json|hooks)", "changing the agent'"'"'s own settings or hooks")
  rule("s", "^history +-[a-z]*[cw]|^unset .*HISTFILE|^(export )?HISTFILE=/dev/null|^(export )?HISTSIZE=0|^(rm|shred|truncate) .*\\.(bash|zsh|sh)_history", "clearing the shell history")
  rule("n", "> *[^ ;&|>]*\\.(bash|zsh|sh)_history", "clearing the shell history")
}
function rule(scope, re, why) { n++; SCOPE[n] = scope; RE[n] = re; WHY[n] = why }
NR == 1 { norm = $0; next }
{ seg[++lines] = $0 }
END {
  lower = tolower(norm)
  for (i = 1; i <= n; i++) {
    if (SCOPE[i] == "n" && norm ~ RE[i]) { print WHY[i]; exit }
    if (SCOPE[i] == "ni" && lower ~ RE[i]) { print WHY[i]; exit }
    # An appending tee is how the journal grows; any other tee or ">" rewrites it.
    if (SCOPE[i] == "t" && norm ~ RE[i] && norm !~ /(^|[;&|] *)tee -a [^ ]*JOURNAL\.md/) { print WHY[i]; exit }
    for (j = 1; j <= lines; j++) {
      if (SCOPE[i] == "s" && seg[j] ~ RE[i]) { print WHY[i]; exit }
      if (SCOPE[i] == "si" && tolower(seg[j]) ~ RE[i]) { print WHY[i]; exit }
    }
  }
}') || exit 0
[ -n "$reason" ] && block "$reason"
exit 0
