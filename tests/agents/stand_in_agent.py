#!/usr/bin/python3
# A stand-in for an agent-protocol adapter: JSON-RPC lines on standard input and output. It
# answers "initialize", notes what it reads (and TERM, and the end of its input) in the file
# named by --log, and does what the cues ask: on the command line --exit N, --lines N,
# --ignore-eof, --report, and as methods "cue/bom", "cue/crlf", "cue/big", "cue/stderr",
# "cue/fork", "cue/exit".
#
# With a scenario (--scenario FILE, or a file named after the program plus ".scenario.json"
# beside it) it plays an agent instead: it answers initialize with the scenario's protocol
# version and sign-in methods and session/new with a session, and plays one list of steps per
# prompt (see play_turn), logging every line it reads and every answer it gets to --log or the
# program's name plus ".log".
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


class Cancelled(Exception):
    pass


class Agent:
    def __init__(self, scenario):
        self.scenario = scenario
        self.backlog = []
        self.next_id = 1000
        self.cwd = ""
        self.session = scenario.get("sessionId", "sess-1")
        self.cancelled = False

    def read(self):
        if self.backlog:
            return self.backlog.pop(0)
        raw = sys.stdin.buffer.readline()
        if not raw:
            note("eof")
            sys.exit(0)
        line = raw.rstrip(b"\n").decode("utf-8", "replace")
        note("read " + line)
        try:
            return json.loads(line)
        except ValueError:
            return None

    def fill(self, v):
        if isinstance(v, str):
            return v.replace("$CWD", self.cwd)
        if isinstance(v, list):
            return [self.fill(x) for x in v]
        if isinstance(v, dict):
            return {k: self.fill(x) for k, x in v.items()}
        return v

    # Sends a request to the client and waits for its answer; a cancel meanwhile is noted.
    def ask(self, method, params):
        rid = self.next_id
        self.next_id += 1
        send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            m = self.read()
            if not isinstance(m, dict):
                continue
            if m.get("method") == "session/cancel":
                self.cancelled = True
                continue
            if m.get("id") == rid and "method" not in m:
                got = {"result": m["result"]} if "result" in m else {"error": m.get("error")}
                note("answer " + method + " " + json.dumps(got, separators=(",", ":"), sort_keys=True))
                return got
            self.backlog.append(m)

    def update(self, u):
        send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": self.session, "update": u}})

    # One prompt's steps: chunk, thought, update, request, stderr, raw, wait ("cancel"),
    # stream ({count, size}), then stop (a stop reason), error ({code, message}) or exit (a code).
    def play_turn(self, rid, steps):
        self.cancelled = False
        for step in steps:
            step = self.fill(step)
            if self.cancelled:
                break
            if "chunk" in step:
                u = {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": step["chunk"]}}
                if "messageId" in step:
                    u["messageId"] = step["messageId"]
                self.update(u)
            elif "thought" in step:
                self.update({"sessionUpdate": "agent_thought_chunk", "content": {"type": "text", "text": step["thought"]}})
            elif "update" in step:
                self.update(step["update"])
            elif "request" in step:
                self.ask(step["request"], step.get("params", {}))
            elif "stderr" in step:
                sys.stderr.write(step["stderr"] + "\n")
                sys.stderr.flush()
            elif "raw" in step:
                out(step["raw"].encode() + b"\n")
            elif step.get("wait") == "cancel":
                while not self.cancelled:
                    m = self.read()
                    if isinstance(m, dict) and m.get("method") == "session/cancel":
                        self.cancelled = True
                    elif m is not None:
                        self.backlog.append(m)
            elif "stream" in step:
                n, size = step["stream"]["count"], step["stream"]["size"]
                body = b"".join(
                    json.dumps({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": self.session, "update": {
                        "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": ("%d:" % k).ljust(size, "x")[:size]}}}},
                        separators=(",", ":")).encode() + b"\n" for k in range(n))
                out(body)
                note("streamed %d" % int(time.time() * 1000))
            elif "stop" in step:
                send({"jsonrpc": "2.0", "id": rid, "result": {"stopReason": step["stop"]}})
                return
            elif "error" in step:
                send({"jsonrpc": "2.0", "id": rid, "error": step["error"]})
                return
            elif "exit" in step:
                sys.exit(int(step["exit"]))
        send({"jsonrpc": "2.0", "id": rid, "result": {"stopReason": "cancelled" if self.cancelled else "end_turn"}})

    def run(self):
        turns = 0
        while True:
            m = self.read()
            if not isinstance(m, dict):
                continue
            method, rid = m.get("method"), m.get("id")
            if method == "initialize":
                send({"jsonrpc": "2.0", "id": rid, "result": {
                    "protocolVersion": self.scenario.get("protocolVersion", 1),
                    "agentCapabilities": {"loadSession": False},
                    "authMethods": self.scenario.get("authMethods", [])}})
            elif method == "session/new":
                self.cwd = m.get("params", {}).get("cwd", "")
                if "newError" in self.scenario:
                    send({"jsonrpc": "2.0", "id": rid, "error": self.scenario["newError"]})
                else:
                    send({"jsonrpc": "2.0", "id": rid, "result": {"sessionId": self.session}})
            elif method == "session/prompt":
                prompts = self.scenario.get("prompts", [])
                steps = prompts[turns] if turns < len(prompts) else [{"chunk": "ok"}, {"stop": "end_turn"}]
                turns += 1
                self.play_turn(rid, steps)
            elif method == "session/cancel":
                pass
            elif rid is not None and method is not None:
                send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "Method not found: " + method}})


scenario_path = None
for k, a in enumerate(args):
    if a == "--scenario":
        scenario_path = args[k + 1]
if scenario_path is None and os.path.exists(os.path.abspath(sys.argv[0]) + ".scenario.json"):
    scenario_path = os.path.abspath(sys.argv[0]) + ".scenario.json"
if scenario_path is not None:
    log_path = os.path.abspath(sys.argv[0]) + ".log"
    for k, a in enumerate(args):
        if a == "--log":
            log_path = args[k + 1]
    with open(scenario_path) as f:
        scenario = json.load(f)
    note("started %d" % os.getpid())
    Agent(scenario).run()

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
