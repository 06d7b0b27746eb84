#!/usr/bin/env bash
# Builds src/vault/model/argon2fill.c to WebAssembly and writes it, base64, into
# src/vault/model/argon2fill.wasm.ts (committed, so the page builds without a WebAssembly
# tool chain). Needs clang and wasm-ld.
set -euo pipefail
cd "$(dirname "$0")/../src/vault/model"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
clang --target=wasm32 -O3 -nostdlib -fno-builtin -Wall -Wextra \
  -Wl,--no-entry -Wl,--strip-all -Wl,-z,stack-size=65536 \
  -o "$tmp/fill.wasm" argon2fill.c
{
  echo "// Built from argon2fill.c by ui/scripts/argon2-wasm.sh: do not edit."
  echo "export const ARGON2_FILL_WASM ="
  echo "  \"$(base64 -w0 "$tmp/fill.wasm")\";"
} > argon2fill.wasm.ts
