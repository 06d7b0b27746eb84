#!/usr/bin/env bash
# Appends a structured entry to JOURNAL.md, for agents without hooks.
#   bash bin/journal-add.sh --title T --what W --why Y --rollback R [--result X]
umask 077
ops=$(cd "$(dirname "$0")/.." && pwd)
title="" what="" why="" rollback="" result=""
while [[ $# -gt 1 ]]; do
  case $1 in
    --title) title=$2 ;; --what) what=$2 ;; --why) why=$2 ;; --rollback) rollback=$2 ;; --result) result=$2 ;;
    *) echo "Unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $title && -n $what && -n $rollback ]] || { echo "Usage: bash bin/journal-add.sh --title T --what W --why Y --rollback R [--result X]" >&2; exit 2; }
{
  printf '\n## %s %s\n' "$(date '+%Y-%m-%d %H:%M %z')" "$title"
  printf 'What: %s\n' "$what"
  [[ -n $why ]] && printf 'Why: %s\n' "$why"
  [[ -n $result ]] && printf 'Result: %s\n' "$result"
  printf 'Rollback: %s\n' "$rollback"
} >>"$ops/JOURNAL.md"
echo "Added to $ops/JOURNAL.md"
