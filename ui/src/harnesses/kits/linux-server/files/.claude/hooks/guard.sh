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

in_norm() { printf '%s\n' "$norm" | grep -Eq -- "$1"; }
in_norm_i() { printf '%s\n' "$norm" | grep -Eqi -- "$1"; }
in_seg() { printf '%s\n' "$segments" | grep -Eq -- "$1"; }
in_seg_i() { printf '%s\n' "$segments" | grep -Eqi -- "$1"; }

END='( |;|&|[|]|[)]|$)'
SYS='(/|/\*|~|~/|~/\*|\$HOME|\$HOME/|\$HOME/\*|\$\{HOME\}|/(bin|boot|dev|etc|home|lib|lib32|lib64|opt|proc|root|run|sbin|srv|sys|usr|var)/?\*?|/home/[^/ ]+/?\*?)'

in_norm "(^|[;&|(] *)sudo( +-[a-zA-Z]+)* +-[a-zA-Z]*[is]$END|(^|[;&|(] *)sudo( +-[a-zA-Z]+( +[a-z][a-z0-9_-]*)?)* +(su|bash|sh|dash|zsh|ksh|fish)( +-[a-z-]*)*( *[;&|)]|$)" && block "a root shell through sudo"
in_seg "^su( +-[a-z]*| +root)*$" && block "a root shell through su"
in_seg '^\$(\{|[A-Za-z_])' && block "a variable used as the command"
in_seg "^rm( .*)? (-[a-zA-Z]*[rRf][a-zA-Z]*|--recursive|--force)( .*)? $SYS$END" && block "a recursive or forced delete of the root, a system folder or a home folder"
in_seg "^(rm|shred|unlink|rmdir) (.* )?(\./)?(backups|[^ ]*/backups)(/[^ ]*)?$END|^find .*backups.* -delete" && block "deleting backups"
in_seg "^(rm|shred|unlink|truncate|mv) .*JOURNAL\.md" && block "deleting or rewriting the change journal"
in_norm "(^|[^>0-9&])> *[^ ;&|>]*JOURNAL\.md|(^|[;&|] *)tee( +-[a-zA-Z]+)*( +[^ -][^ ]*)* [^ ]*JOURNAL\.md" && ! in_norm "(^|[;&|] *)tee -a [^ ]*JOURNAL\.md" && block "rewriting the change journal"
in_seg "^(sed -[a-zA-Z]*i|perl -[a-zA-Z]*i|cp .* |dd .*of=|vi |vim |nano |ed )[^;&|]*JOURNAL\.md$END" && block "rewriting the change journal"
in_seg "^(mkfs(\.[a-z0-9]+)?|mke2fs|mkswap|wipefs|fdisk|sfdisk|cfdisk|gdisk|sgdisk|parted|blkdiscard)$END" && block "formatting or partitioning a disk"
in_seg "^(dd .*of=|shred .*|cat .*> *)/dev/(sd|hd|vd|xvd|nvme|mmcblk|dm-|md|loop|disk)" && block "writing to a block device"
in_norm "> */dev/(sd|hd|vd|xvd|nvme|mmcblk|dm-|md)[a-z0-9]*" && block "writing to a block device"
in_seg "^(iptables|ip6tables)( .*)? (-F|--flush|-X|--delete-chain)$END|^(iptables|ip6tables) .*-P (INPUT|FORWARD|OUTPUT) ACCEPT|^nft .*flush ruleset|^ufw (disable|reset)$END|^systemctl (stop|disable|mask|kill) .*(firewalld|ufw|nftables|iptables|netfilter-persistent)|^service (firewalld|ufw|iptables|nftables) stop|^firewall-cmd .*--set-default-zone=trusted" && block "flushing or disabling the firewall"
in_seg "^setenforce (0|[Pp]ermissive)|^systemctl (stop|disable|mask|kill) .*apparmor|^aa-teardown|^service apparmor (stop|teardown)" && block "switching off SELinux or AppArmor"
in_norm "SELINUX=(disabled|permissive)" && block "switching off SELinux or AppArmor"
in_seg "^chmod .*(-[a-zA-Z]*R[a-zA-Z]*|--recursive) .*0?777|^chmod .*0?777 .*(-R|--recursive)|^chmod .*(-R|--recursive) .*a\+rwx" && block "a recursive chmod 777"
in_seg "^(passwd( +-[a-z]+)*( +root)?|chpasswd.*|usermod .*-p .*|vipw.*|vigr.*|pwconv|pwunconv)$" && block "changing passwords or the password database"
in_seg "^passwd .*root$END" && block "changing root's password"
in_norm "(>|tee( -a)?|sed -[a-z]*i[^ ]*|cp|mv|install|ln)( [^;&|]*)? /etc/(shadow|gshadow|passwd|group|sudoers)-?$END" && block "changing the password database or sudoers"
in_seg "^systemctl (stop|disable|mask|kill) (.* )?(ssh|sshd|openssh-server)(\.service|\.socket)?$END|^service (ssh|sshd) stop|^(pkill|killall)( .*)? sshd|^(ssh|sshd) stop$" && block "stopping SSH, which locks everyone out"
in_seg "^(reboot|shutdown|poweroff|halt)$END|^(init|telinit) [06]$END|^systemctl (reboot|poweroff|halt|kexec|suspend|hibernate)|^kexec " && block "a reboot or shutdown"
in_norm "(curl|wget|fetch)[^;&]*\| *(sudo +)?(env +)?(sh|bash|dash|zsh|ksh|python3?|perl|ruby|php)$END|(sh|bash|zsh|dash) +< *\( *(curl|wget)" && block "a download piped into a shell"
in_norm "(^|[;&|(] *)(python3?|python2|perl|ruby|php|node|nodejs|lua)( [^;&|]*)? (-[a-zA-Z]*[ceE]|-r|--eval) .*(os\.system|subprocess|shutil\.rmtree|os\.remove|os\.unlink|rmtree|unlink|rmdir|system|exec|popen|passthru|shell_exec|child_process|spawn|rm -r)" && block "an interpreter running dangerous inline code"
in_seg "^(cat|tac|less|more|head|tail|grep|egrep|fgrep|zcat|strings|xxd|od|hexdump|base64|cp|scp|rsync|openssl|sed|awk|vi|vim|nano|view|dd|tar|zip|curl|nc)( .*)?(/etc/shadow|/etc/gshadow|id_(rsa|dsa|ecdsa|ed25519)([^.a-z0-9_]|$)|ssh_host_[a-z0-9]+_key([^.a-z0-9_]|$)|privkey[^ ]*\.pem|[^ ]\.key$END|/etc/ssl/private|\.my\.cnf|\.pgpass|\.netrc|\.aws/credentials|\.git-credentials)" && block "reading a private key or a secret file"
in_seg "^crontab( .*)? -[a-z]*r[a-z]*$END" && block "crontab -r removes every cron job"
in_norm_i "drop +(database|schema)$END" && block "dropping a database"
in_seg_i "^(mysqladmin .* drop|dropdb)$END|^mysqladmin( .*)? drop " && block "dropping a database"
in_norm "(>|tee|sed -[a-z]*i|rm|mv|cp|chmod|chown|truncate|ln|install|touch|vi|vim|nano|ed|perl -[a-z]*i)( [^;&|]*)? [^ ]*\.claude/(settings(\.local)?\.json|hooks)" && block "changing the agent's own settings or hooks"
in_seg "^history +-[a-z]*[cw]|^unset .*HISTFILE|^(export )?HISTFILE=/dev/null|^(export )?HISTSIZE=0|^(rm|shred|truncate) .*\.(bash|zsh|sh)_history" && block "clearing the shell history"
in_norm "> *[^ ;&|>]*\.(bash|zsh|sh)_history" && block "clearing the shell history"
exit 0
