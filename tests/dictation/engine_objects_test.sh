#!/usr/bin/env bash
# The speech engine is linked into the program, and its static initialisers run at every start,
# on any processor: the objects that have initialisers must hold no AVX (VEX-coded) instruction,
# and the objects built with AVX, AVX2, FMA and F16C must have no initialiser (they run only after
# the processor check). Usage: engine_objects_test.sh <libwhisper.a>
set -euo pipefail
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ar x "$lib"
simd=0 plain=0
for o in *.o; do
  vex=$(objdump -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}' | grep -cE '^v[a-z]' || true)
  if objdump -h "$o" | grep -qE '\.(init_array|ctors)'; then
    [ "$vex" -eq 0 ] || { echo "$o runs at start-up and holds $vex AVX instructions"; exit 1; }
    plain=$((plain + 1))
  elif [ "$vex" -gt 0 ]; then
    simd=$((simd + 1))
  fi
done
# Both kinds are there, or the check above looked at nothing.
[ "$plain" -gt 0 ] && [ "$simd" -gt 0 ] || { echo "unexpected objects: $plain with initialisers, $simd with AVX"; exit 1; }
echo "engine objects: $plain with initialisers and no AVX, $simd with AVX and no initialisers"
