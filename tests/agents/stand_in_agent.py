#!/usr/bin/python3
# A stand-in for an agent-protocol adapter: JSON-RPC lines on standard input and output. It
# answers "initialize", notes what it reads (and TERM, and the end of its input) in the file
# named by --log, and does what the cues ask: on the command line --exit N, --lines N,
# --ignore-eof, --report, and as methods "cue/bom", "cue/crlf", "cue/big", "cue/stderr",
# "cue/fork", "cue/exit".
import json
import os
import signal
import sys
import time

args = sys.argv[1:]
log_path = None
ignore_eof = False


def note(text):
    if log_path:
        with open(log_path, "a") as f:
            f.write(text + "\n")


def out(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def send(obj, end=b"\n"):
    out(json.dumps(obj, separators=(",", ":")).encode() + end)


def on_term(signum, frame):
    note("TERM")
    sys.exit(143)


signal.signal(signal.SIGTERM, on_term)

i = 0
while i < len(args):
    a = args[i]
    if a == "--log":
        log_path = args[i + 1]
        i += 1
    elif a == "--exit":
        sys.exit(int(args[i + 1]))
    elif a == "--lines":
        for n in range(int(args[i + 1])):
            send({"jsonrpc": "2.0", "method": "line", "params": {"n": n}})
        sys.exit(0)
    elif a == "--ignore-eof":
        ignore_eof = True
    elif a == "--report":
        send({"report": {"path": os.environ.get("PATH", ""), "pwd": os.getcwd(),
                         "self": os.path.dirname(os.path.abspath(sys.argv[0]))}})
    i += 1

note("started %d" % os.getpid())
for raw in sys.stdin.buffer:
    line = raw.rstrip(b"\n").decode("utf-8", "replace")
    note("read " + line)
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    method = msg.get("method")
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": msg.get("id"), "result": {"protocolVersion": 1, "agentCapabilities": {}}})
    elif method == "cue/bom":
        out(b"\xef\xbb\xbf")
        send({"cue": "bom"})
    elif method == "cue/crlf":
        send({"cue": "crlf"}, b"\r\n")
    elif method == "cue/big":
        out(b"x" * (40 << 20) + b"\n")
        send({"cue": "after-big"})
    elif method == "cue/stderr":
        sys.stderr.write(json.dumps({"on": "stderr"}) + "\n")
        sys.stderr.flush()
    elif method == "cue/fork":
        pid = os.fork()
        if pid == 0:
            os.execv("/bin/sleep", ["sleep", "300"])
        note("child %d" % pid)
        send({"cue": "forked", "child": pid})
    elif method == "cue/exit":
        sys.exit(int(msg.get("params", {}).get("code", 0)))

note("eof")
if ignore_eof:
    while True:
        time.sleep(3600)
