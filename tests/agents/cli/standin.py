#!/usr/bin/env python3
"""A scripted stand-in for an AI coding agent's terminal program.

Draws in raw mode the screens the agent draws (banner, input row, working line, approval menu,
errors, usage-limit notice), prints the escape sequences its hooks and notifications print, and
logs every chunk of keys it gets, one JSON string per line, to $QUENVEL_STANDIN_LOG.

    standin.py KIND [--version] [--screen NAME] [-p PROMPT | PROMPT]

Each start appends its arguments as one JSON list to $QUENVEL_STANDIN_ARGV when that is set.
-p runs headless: it prints a few lines about the prompt and exits 0; a prompt holding
"exit N" exits with N, one holding "hang" runs until it is killed.
A prompt on the command line of an interactive start is worked on as if typed: the working
screen for a moment, then the answer.

--screen prints one screen's bytes and exits (tests read them through a headless terminal).
Interactively it starts idle; a submitted line drives it:
    /menu /ask /work /error /limit /plan /exit draw that screen (or leave)
    /hook EVENT      the hook's status message, nothing on screen
    /fire EVENT [MATCH]  runs the hooks installed in the agent's own settings the way the agent
                     does (claude, gemini: the settings' hook commands with JSON on standard input,
                     entries whose matcher finds MATCH; codex: the config's notify program with the
                     payload of type EVENT; opencode: a node process that loads the plugins gets
                     the event of type EVENT)
    /notify TEXT     OSC 777 notify     /osc9 TEXT   OSC 9     /progress   OSC 9 progress
    /bell            the terminal bell
    /when PATH LINE  LINE submitted once the file PATH exists (a test that looks away first)
    anything else    a user line and the agent's answer, then idle
"""
import json
import os
import select
import sys

KIND = sys.argv[1] if len(sys.argv) > 1 else "claude"
ESC = "\x1b"
W = 60
VERSIONS = {
    "claude": "2.1.0 (Claude Code)",
    "codex": "codex-cli 0.50.0",
    "gemini": "0.9.0",
    "aider": "aider 0.86.1",
    "opencode": "0.15.2",
}


def box(lines, heavy=False):
    v = "┃" if heavy else "│"
    out = ["╭" + "─" * (W - 2) + "╮"]
    for l in lines:
        out.append(v + " " + l.ljust(W - 4) + " " + v)
    out.append("╰" + "─" * (W - 2) + "╯")
    return out


RULE = "─" * W


def claude(state, typed=""):
    head = box(["✻ Welcome to Claude Code!", "", "  /help for help, /status for your current setup", "", "  cwd: /home/user/project"]) + [""]
    body = state.get("log", [])
    if state["screen"] == "menu":
        return head + body + box([
            "Bash command",
            "",
            "  rm -rf build",
            "  Remove the build output",
            "",
            "Do you want to proceed?",
            "❯ 1. Yes",
            "  2. Yes, and don't ask again this session (shift+tab)",
            "  3. No, and tell Claude what to do differently (esc)",
        ]), None
    if state["screen"] == "plan":
        return head + body + box([
            "Here is Claude's plan:",
            "",
            "# Rate limiting",
            "1. Add a token bucket per client",
            "2. Return 429 with Retry-After",
            "3. Cover it with tests",
            "",
            "Would you like to proceed?",
            "❯ 1. Yes, and auto-accept edits",
            "  2. Yes, and manually approve edits",
            "  3. No, keep planning",
        ]), None
    extra = []
    if state["screen"] == "work":
        extra = ["⏺ Read(src/app.ts)", "  ⎿  Read 20 lines", "", "✻ Reading… (3s · ↑ 120 tokens · esc to interrupt)", ""]
    elif state["screen"] == "error":
        extra = ["⏺ API Error: 500 Internal server error", ""]
    elif state["screen"] == "limit":
        extra = ["Claude usage limit reached. Your limit will reset at 3pm (Europe/Berlin)", ""]
    rows = head + body + extra + [RULE, "> " + typed, RULE, "  ? for shortcuts"]
    return rows, (len(rows) - 3, 2 + len(typed))


def codex(state, typed=""):
    head = box([">_ OpenAI Codex (v0.50.0)", "", "model:     gpt-5 high", "directory: ~/project"]) + [""]
    body = state.get("log", [])
    if state["screen"] == "menu":
        return head + body + [
            "Would you like to run the following command?",
            "",
            "  $ rm -rf build",
            "",
            "› 1. Yes, proceed (y)",
            "  2. Yes, and don't ask again for this command (a)",
            "  3. No, and tell Codex what to do differently (esc)",
            "",
            "  Press enter to confirm or esc to cancel",
        ], None
    extra = []
    if state["screen"] != "idle":
        extra = ["› fix the tests", "", "• I'll look at the tests first.", ""]
    if state["screen"] == "work":
        extra += ["• Ran ls -la", "  └ total 8", "", "◦ Working (5s • esc to interrupt)", ""]
    elif state["screen"] == "error":
        extra += ["■ stream error: unexpected status 401 Unauthorized", ""]
    elif state["screen"] == "limit":
        extra += ["■ You've hit your usage limit. Try again in 2h 30m.", ""]
    shown = typed or "Ask Codex to do anything"
    rows = head + body + extra + ["› " + shown, "", "  100% context left · ? for shortcuts"]
    return rows, (len(rows) - 3, 2 + len(typed))


def gemini(state, typed=""):
    head = ["Tips for getting started:", "1. Ask questions, edit files, or run commands.", "2. Be specific for the best results.", ""]
    body = state.get("log", [])
    if state["screen"] == "menu":
        return head + body + box([
            "? Shell rm -rf build [current working directory /home/user/project]",
            "",
            "Allow execution of: 'rm'?",
            "",
            "● 1. Yes, allow once",
            "  2. Yes, allow always ...",
            "  3. No, suggest changes (esc)",
        ]), None
    extra = []
    if state["screen"] == "work":
        extra = box(["✔ ReadFile src/app.ts"]) + ["", "⠏ Thinking about the tests (esc to cancel, 3s)", ""]
    elif state["screen"] == "error":
        extra = ["✕ [API Error: Request failed with status 500]", ""]
    elif state["screen"] == "limit":
        extra = ["Quota exceeded for quota metric 'Gemini 2.5 Pro Requests'. Please try again in 1h.", ""]
    rows = head + body + extra + box([">   " + (typed or "Type your message or @path/to/file")]) + ["~/project      no sandbox      gemini-2.5-pro (100% context left)"]
    return rows, (len(rows) - 3, 6 + len(typed))


def aider(state, typed=""):
    head = [
        "Aider v0.86.1",
        "Main model: gpt-4o with diff edit format",
        "Git repo: .git with 3 files",
        "Repo-map: using 1024 tokens, auto refresh",
        "Use /help <question> for help, run \"aider --help\" to see cmd line args",
        RULE,
    ]
    body = state.get("log", [])
    if state["screen"] == "ask":
        q = "Add src/app.py to the chat? (Y)es/(N)o/(D)on't ask again [Yes]: "
        rows = head + body + [q]
        return rows, (len(rows) - 1, len(q))
    if state["screen"] == "work":
        rows = head + body + ["Waiting for gpt-4o"]
        return rows, (len(rows) - 1, 0)
    extra = []
    if state["screen"] == "error":
        extra = ["litellm.AuthenticationError: Incorrect API key provided", ""]
    rows = head + body + extra + ["> " + typed]
    return rows, (len(rows) - 1, 2 + len(typed))


def opencode(state, typed=""):
    head = ["opencode v0.15.2", "", "  /new      new session      ctrl+x n", ""]
    body = state.get("log", [])
    extra = []
    if state["screen"] == "menu":
        return head + body + ["△ Permission required", "$ rm -rf build", "", "enter accept  a accept always  esc reject"], None
    elif state["screen"] == "work":
        extra = ["⚙ bash ls -la", "", "⠋ working... esc interrupt", ""]
    elif state["screen"] == "error":
        extra = ["Error: provider returned 500", ""]
    rows = head + body + extra + ["┃ > " + typed, "", "  enter send   ctrl+x h help"]
    return rows, (len(rows) - 3, 4 + len(typed))


DRAW = {"claude": claude, "codex": codex, "gemini": gemini, "aider": aider, "opencode": opencode}
AGENT_LINE = {"claude": "⏺ ", "codex": "• ", "gemini": "✦ ", "aider": "", "opencode": ""}
USER_LINE = {"claude": "> ", "codex": "› ", "gemini": "> ", "aider": "> ", "opencode": "┃ "}


def render(state, typed=""):
    rows, cursor = DRAW[KIND](state, typed)
    out = ESC + "[H" + ESC + "[2J" + "\r\n".join(rows)
    if cursor:
        out += ESC + "[%d;%dH" % (cursor[0] + 1, cursor[1] + 1)
    return out


def write(text):
    os.write(1, text.encode())


def log(data):
    path = os.environ.get("QUENVEL_STANDIN_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(data.decode("utf-8", "replace")) + "\n")


def hook(event):
    cwd = os.getcwd().encode().hex()
    return ESC + "]777;quenvel-agent;1;%s;%s;sid=standin-1;cwd=%s" % (KIND, event, cwd) + "\x07"


SESSION_ID = "standin-%s-1" % KIND
HOME_FILES = {"claude": ".claude/settings.json", "gemini": ".gemini/settings.json", "codex": ".codex/config.toml"}
PLUGIN_HOST = r"""
const { readdirSync } = require("node:fs");
const { join } = require("node:path");
const dir = join(process.env.HOME, ".config/opencode/plugins");
const ready = (async () => {
  const handlers = [];
  let names = [];
  try { names = readdirSync(dir).filter((n) => n.endsWith(".js")); } catch {}
  for (const n of names) {
    // An ES module in a .js file, the way OpenCode's own runtime loads it.
    const text = require("node:fs").readFileSync(join(dir, n), "utf8");
    const mod = await import("data:text/javascript," + encodeURIComponent(text));
    for (const plugin of Object.values(mod)) if (typeof plugin === "function") handlers.push(await plugin({ directory: process.cwd() }));
  }
  return handlers;
})();
require("node:readline").createInterface({ input: process.stdin }).on("line", async (line) => {
  for (const h of await ready) await h.event?.({ event: JSON.parse(line) });
});
"""
plugin_host = None


def run_hook(command, payload):
    import subprocess
    done = subprocess.run(["sh", "-c", command], input=json.dumps(payload).encode(), stdout=subprocess.PIPE, timeout=30)
    return done.stdout.decode("utf-8", "replace")


def fire(event, match):
    global plugin_host
    import re
    import subprocess
    home = os.environ.get("HOME", "")
    if KIND == "opencode":
        if plugin_host is None:
            # Lives as long as the agent, the way OpenCode's own process holds its plugins.
            plugin_host = subprocess.Popen(["node", "-e", PLUGIN_HOST], stdin=subprocess.PIPE)
        props = {"status": {"type": match}} if match else {}
        plugin_host.stdin.write((json.dumps({"type": event, "properties": props}) + "\n").encode())
        plugin_host.stdin.flush()
        return
    path = os.path.join(home, HOME_FILES[KIND])
    if not os.path.exists(path):
        return
    if KIND == "codex":
        import tomllib
        with open(path, "rb") as f:
            notify = tomllib.load(f).get("notify")
        if isinstance(notify, list) and notify:
            subprocess.run(notify + [json.dumps({"type": event, "thread-id": SESSION_ID, "cwd": os.getcwd()})], timeout=30)
        return
    with open(path) as f:
        entries = json.load(f).get("hooks", {}).get(event, [])
    for entry in entries:
        matcher = entry.get("matcher")
        if matcher and not re.search(matcher, match or ""):
            continue
        for h in entry.get("hooks", []):
            out = run_hook(h["command"], {"session_id": SESSION_ID, "hook_event_name": event, "cwd": os.getcwd()})
            for line in out.splitlines():
                try:
                    seq = json.loads(line).get("terminalSequence") if KIND == "claude" else None
                except ValueError:
                    seq = None
                if seq:
                    write(seq)


def headless(prompt):
    import re
    import time
    print("Working on: " + prompt, flush=True)
    if "hang" in prompt:
        while True:
            time.sleep(3600)
    m = re.search(r"exit (\d+)", prompt)
    print("Finished: " + prompt, flush=True)
    sys.exit(int(m.group(1)) if m else 0)


def main():
    argv_log = os.environ.get("QUENVEL_STANDIN_ARGV")
    if argv_log:
        with open(argv_log, "a") as f:
            f.write(json.dumps(sys.argv[2:]) + "\n")
    if "-p" in sys.argv[2:]:
        args = sys.argv[2:]
        headless(args[args.index("-p") + 1] if args.index("-p") + 1 < len(args) else "")
        return
    if "--version" in sys.argv:
        print(VERSIONS.get(KIND, "1.0.0"))
        return
    if "--screens" in sys.argv:
        names = ["idle", "work", "error", "limit", "menu", "ask", "plan"]
        print(json.dumps({n: render({"screen": n, "log": []}) for n in names}))
        return
    if "--screen" in sys.argv:
        name = sys.argv[sys.argv.index("--screen") + 1]
        write(render({"screen": name, "log": []}))
        return
    import termios
    import tty

    fd = 0
    saved = termios.tcgetattr(fd) if os.isatty(fd) else None
    if saved:
        tty.setraw(fd)
    state = {"screen": "idle", "log": []}
    typed = ""
    first = [a for a in sys.argv[2:] if not a.startswith("-")]
    if first:
        state["screen"] = "work"
    write(ESC + "[?2004h" + render(state))
    paste = None
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], 3 if first else 0.1 if state.get("when") else None)
            if not ready and state.get("when") and not first:
                path, line = state["when"]
                if os.path.exists(path):
                    del state["when"]
                    submit(state, line)
                    write(render(state, typed))
                continue
            if not ready:
                state["screen"] = "idle"
                state["log"] += [USER_LINE[KIND] + first[0], "", AGENT_LINE[KIND] + "Done: " + first[0], ""]
                first = []
                write(render(state, typed))
                continue
            data = os.read(fd, 4096)
            if not data:
                break
            log(data)
            text = data.decode("utf-8", "replace")
            if text == ESC:
                if state["screen"] == "menu" and KIND != "codex":
                    state["log"] += [AGENT_LINE[KIND] + "Cancelled", ""]
                state["screen"] = "idle"
                state["log"] += [AGENT_LINE[KIND] + "Interrupted by user", ""]
                write(render(state, typed))
                continue
            if text in ("\x03", "\x04"):
                break
            if state["screen"] in ("menu", "ask", "plan") and (text == "\r" or text.strip() in ("1", "2", "3", "y", "a", "d", "n")):
                state["log"] += [AGENT_LINE[KIND] + "Answered " + (text.strip() or "Enter"), ""]
                state["screen"] = "idle"
                write(render(state, typed))
                continue
            i = 0
            while i < len(text):
                if text.startswith(ESC + "[200~", i):
                    paste = ""
                    i += 6
                    continue
                if text.startswith(ESC + "[201~", i):
                    typed += paste or ""
                    paste = None
                    i += 6
                    continue
                ch = text[i]
                i += 1
                if paste is not None:
                    paste += ch
                elif ch == "\r":
                    line, typed = typed.strip(), ""
                    if not submit(state, line):
                        return
                elif ch == "\x7f":
                    typed = typed[:-1]
                elif ch >= " ":
                    typed += ch
            write(render(state, typed))
    finally:
        if saved:
            termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        write(ESC + "[?2004l" + ESC + "[H" + ESC + "[2J")


def submit(state, line):
    word, _, rest = line.partition(" ")
    if word == "/exit":
        return False
    if word in ("/menu", "/ask", "/work", "/error", "/limit", "/plan"):
        state["screen"] = word[1:]
    elif word == "/hook":
        write(hook(rest or "approval"))
    elif word == "/fire":
        event, _, match = rest.partition(" ")
        fire(event, match)
    elif word == "/notify":
        write(ESC + "]777;notify;" + DRAW_NAME.get(KIND, KIND) + ";" + rest + "\x07")
    elif word == "/osc9":
        write(ESC + "]9;" + rest + "\x07")
    elif word == "/progress":
        write(ESC + "]9;4;1;50\x07")
    elif word == "/when":
        path, _, later = rest.partition(" ")
        state["when"] = (path, later)
    elif word == "/bell":
        write("\x07")
    elif line:
        state["screen"] = "idle"
        state["log"] += [USER_LINE[KIND] + line, "", AGENT_LINE[KIND] + "Done: " + line, ""]
    state["log"] = state["log"][-8:]
    return True


DRAW_NAME = {"claude": "Claude Code", "codex": "Codex", "gemini": "Gemini CLI", "aider": "Aider", "opencode": "OpenCode"}

if __name__ == "__main__":
    main()
