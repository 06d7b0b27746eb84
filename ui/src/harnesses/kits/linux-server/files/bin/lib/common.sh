# Shared functions of the report scripts; sourced only (". bin/lib/common.sh").
# Every script is read-only: it prints findings as OK, WARN, FAIL or SKIP and exits 1 when it found
# something critical (a FAIL), so it can serve as a check.
umask 077
LC_ALL=C
export LC_ALL

FAILS=0
WARNS=0

section() { printf '\n== %s ==\n' "$1"; }
ok() { printf 'OK    %s\n' "$1"; }
info() { printf '      %s\n' "$1"; }
warn() { WARNS=$((WARNS + 1)); printf 'WARN  %s\n' "$1"; }
fail() { FAILS=$((FAILS + 1)); printf 'FAIL  %s\n' "$1"; }
skip() { printf 'SKIP  %s\n' "$1"; }

have() { command -v "$1" >/dev/null 2>&1; }

is_root() { [ "$(id -u)" -eq 0 ]; }

# Runs a command as root: directly when root, through sudo -n otherwise (never prompting).
# Returns 126 when root is not available without a password.
as_root() {
  if is_root; then
    "$@"
  elif have sudo && sudo -n true 2>/dev/null; then
    sudo -n "$@"
  else
    return 126
  fi
}

can_root() { is_root || { have sudo && sudo -n true 2>/dev/null; }; }

no_root_note() { skip "$1: needs root (run sudo -v first, then the report again)"; }

os_field() {
  [ -r /etc/os-release ] || return 0
  sed -n "s/^$1=//p" /etc/os-release | sed 's/^"//; s/"$//' | head -n 1
}

# The ops folder: the folder holding bin/.
ops_dir() { CDPATH='' cd -- "$(dirname -- "$0")/.." && pwd; }

finish() {
  printf '\n%s: %d failure(s), %d warning(s)\n' "$(basename "$0")" "$FAILS" "$WARNS"
  [ "$FAILS" -eq 0 ] || exit 1
  exit 0
}
