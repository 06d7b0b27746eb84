#!/usr/bin/env bash
# Shared functions of the cPanel report scripts; sourced only. Root (WHM) mode when running as
# root with /var/cpanel/users visible, account mode otherwise. Read-only.
umask 077
export LC_ALL=C

CRIT=0
WARNS=0
section() { printf '\n== %s ==\n' "$1"; }
ok() { printf 'OK    %s\n' "$1"; }
info() { printf '      %s\n' "$1"; }
warn() { WARNS=$((WARNS + 1)); printf 'WARN  %s\n' "$1"; }
crit() { CRIT=$((CRIT + 1)); printf 'FAIL  %s\n' "$1"; }
skip() { printf 'SKIP  %s\n' "$1"; }
have() { command -v "$1" >/dev/null 2>&1; }

WHMAPI1=/usr/local/cpanel/bin/whmapi1
[[ -x $WHMAPI1 ]] || WHMAPI1=$(command -v whmapi1 2>/dev/null || true)
UAPI=/usr/local/cpanel/bin/uapi
[[ -x $UAPI ]] || UAPI=$(command -v uapi 2>/dev/null || true)

if [[ $(id -u) -eq 0 && -d /var/cpanel/users ]]; then MODE=root; else MODE=account; fi
mode_line() { info "Mode: $MODE ($( [[ $MODE == root ]] && echo "WHM, all accounts" || echo "account $(id -un)"))"; }

# whm FUNCTION [args]: the JSON answer of whmapi1, or nothing when it is not available.
whm() { [[ $MODE == root && -n $WHMAPI1 ]] || return 1; "$WHMAPI1" --output=json "$@" 2>/dev/null; }
# ua MODULE FUNCTION [args]: the JSON answer of uapi.
ua() { [[ -n $UAPI ]] || return 1; "$UAPI" --output=json "$@" 2>/dev/null; }

# jget EXPRESSION: evaluates a Perl expression over the decoded JSON on standard input ($d),
# printing one line per list element.
jget() {
  perl -MJSON::PP -e 'local $/; my $t = <STDIN>; my $d = eval { JSON::PP->new->decode($t) } or exit 1; my @r = eval $ARGV[0]; print map { (defined $_ ? $_ : "") . "\n" } @r;' "$1"
}

finish() {
  printf '\n%s: %d critical, %d warning(s)\n' "$(basename "$0")" "$CRIT" "$WARNS"
  (( CRIT == 0 )) || exit 2
  exit 0
}
