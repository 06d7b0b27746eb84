# Sourced inside the Xvfb by a window test's inner script: starts the program's window and reads
# its address. `call COMMAND JSON [BODY-FILE]` posts one bridge call and prints the HTTP status
# (the answer goes to "$HOME_DIR/body" or the named file); `close_window` closes the window
# through the bridge and checks that the program ends with 0.
"$BIN" --window > "$HOME_DIR/out.log" 2> "$HOME_DIR/err.log" &
pid=$!
# The address line is whole once its newline is there.
for _ in $(seq 1 300); do [ "$(wc -l < "$HOME_DIR/out.log")" -ge 1 ] && break; sleep 0.1; done
url=$(head -1 "$HOME_DIR/out.log")
origin=${url%%/#token=*}
token=${url##*#token=}

call() {
  curl -s -o "$HOME_DIR/${3:-body}" -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' --data "$2" "$origin/ipc/$1"
}

close_window() {
  # The program may end before the answer is out; its exit code is what proves the close.
  rm -f "$HOME_DIR/close.body"
  local status code=0
  status=$(call 'plugin%3Awindow%7Cclose' '{}' close.body || true)
  case "$status" in 200|000) ;; *) echo "close answered $status: $(cat "$HOME_DIR/close.body")"; exit 1 ;; esac
  wait "$pid" || code=$?
  [ "$code" = 0 ] || { echo "exit code $code"; cat "$HOME_DIR/err.log"; exit 1; }
}
