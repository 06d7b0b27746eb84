#!/bin/sh
# FAIL when today's hook lines show state changes but no entry written today has a "Rollback:"
# line, or when the journal is missing. "Today" is the UTC date, like the hook lines.
. "$(dirname "$0")/lib/common.sh"
journal=${QUENVEL_OPS_JOURNAL:-$(ops_dir)/JOURNAL.md}
today=$(date -u +%Y-%m-%d)

section "Change journal"
if [ ! -f "$journal" ]; then
  fail "$journal is missing"
  finish
fi
changes=$(grep -c "^- auto $today" "$journal") || true
# Entries are "## " headings; an entry written today carries today's date in its heading.
rollbacks=$(awk -v d="$today" '
  /^## / { inentry = index($0, d) > 0; next }
  inentry && /^[[:space:]]*([-*][[:space:]]*)?(\*\*)?Rollback:/ { n++ }
  END { print n + 0 }' "$journal")
info "Today ($today UTC): $changes change(s) by the hooks, $rollbacks rollback note(s)"
if [ "$changes" -gt 0 ] && [ "$rollbacks" -eq 0 ]; then
  fail "State changed today but no entry of today has a Rollback: line"
else
  ok "Journal is complete for today"
fi
finish
