#!/bin/sh
# The tests' own minisign key pair, made once per build folder, and a header with its public key
# (the Base64 of the public-key file) for the test programs that stand for an installed Quenvel.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
if [ ! -s test.key ] || [ ! -s test.pub ]; then
  rm -f test.key test.pub
  minisign -G -W -p test.pub -s test.key >/dev/null
fi
printf '#define QUENVEL_UPDATE_PUBKEY "%s"\n' "$(base64 -w0 test.pub)" > test_update_key.hpp.new
mv test_update_key.hpp.new test_update_key.hpp
