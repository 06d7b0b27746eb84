// The host side of exact status: the hook script, and the hook entries each agent runs. The
// script's text is fixed per version, so a plan can tell by its hash whether the user edited it.
export const SCRIPT_VERSION = 1;
export const SCRIPT_PATH = ".quenvel/agent-hook.sh";

export const HOOK_SCRIPT = String.raw`#!/bin/sh
# Quenvel agent status hook: reports the agent's status to the Quenvel terminal with an
# invisible escape sequence. Installed and replaced by Quenvel; remove it from
# Settings > AI > Agent hub > Exact status.
# Run as: sh agent-hook.sh <agent> <event> [codex-payload]
# It keeps only the session id from the hook's input. With ~/.quenvel/agent-notify.conf it
# also sends alerts with curl.

umask 077
agent=${"${1:-}"}
event=${"${2:-}"}
case $agent in claude | codex | gemini | opencode) ;; *) exit 0 ;; esac
case $event in prompt | tool | approval | input | idle | stop | error | limit | turn) ;; *) exit 0 ;; esac

input=
key=session_id
case $agent in
codex)
  input=${"${3:-}"}
  key=thread-id
  case $input in
  *'"type":"agent-turn-complete"'* | *'"type": "agent-turn-complete"'*) event=stop ;;
  *'"type":"approval-requested"'* | *'"type": "approval-requested"'*) event=approval ;;
  *) exit 0 ;;
  esac
  ;;
claude | gemini) input=$(cat 2>/dev/null) ;;
esac
[ "$event" = turn ] && exit 0

# The session id: the first "<key>" followed by a short quoted value of safe characters.
sid=
flat=$(printf '%s' "$input" | tr -d '\r\n')
q='"'
pat=$q$key$q
rest=${"${flat#*\"$pat\"}"}
if [ "$rest" != "$flat" ]; then
  sid=$(printf '%s\n' "$rest" | sed -n 's/^[[:blank:]]*:[[:blank:]]*"\([A-Za-z0-9._:-]\{1,128\}\)".*/\1/p')
fi

cwd=$(printf '%s' "$PWD" | head -c 512 | od -An -v -tx1 | tr -d ' \n')
case $cwd in *[!0-9a-f]*) cwd= ;; esac

payload="quenvel-agent;1;$agent;$event"
[ -n "$sid" ] && payload="$payload;sid=$sid"
[ -n "$cwd" ] && payload="$payload;cwd=$cwd"

esc=$(printf '\033')
bel=$(printf '\007')
if [ -n "${"${TMUX:-}"}" ]; then
  seq="${"${esc}"}Ptmux;${"${esc}${esc}"}]777;$payload${"${bel}${esc}"}\\"
else
  seq="${"${esc}"}]777;$payload$bel"
fi

write_tty() {
  if { printf '%s' "$seq" >/dev/tty; } 2>/dev/null; then return 0; fi
  pid=$PPID
  n=0
  while [ "$n" -lt 8 ]; do
    case $pid in '' | *[!0-9]* | 0 | 1) return 0 ;; esac
    tty=$(ps -o tty= -p "$pid" 2>/dev/null | tr -d ' ')
    case $tty in
    pts/[0-9]* | ttys[0-9]* | tty[0-9]*)
      case $tty in
      *[!a-z0-9/]*) ;;
      *)
        if [ -c "/dev/$tty" ] && [ -w "/dev/$tty" ]; then
          { printf '%s' "$seq" >"/dev/$tty"; } 2>/dev/null
          return 0
        fi
        ;;
      esac
      ;;
    esac
    pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
    n=$((n + 1))
  done
  return 0
}

case $agent in
claude)
  # Claude Code writes the sequence to its own terminal.
  if [ -n "${"${TMUX:-}"}" ]; then
    printf '{"terminalSequence":"\\u001bPtmux;\\u001b\\u001b]777;%s\\u0007\\u001b\\\\"}\n' "$payload"
  else
    printf '{"terminalSequence":"\\u001b]777;%s\\u0007"}\n' "$payload"
  fi
  ;;
gemini)
  write_tty
  printf '{}\n'
  ;;
*) write_tty ;;
esac

conf=$HOME/.quenvel/agent-notify.conf
[ -f "$conf" ] && [ ! -L "$conf" ] && command -v curl >/dev/null 2>&1 || exit 0

conf_value() { sed -n "s/^$1=//p" "$conf" | head -n 1; }
events=$(conf_value events)
case " $events " in *" $event "*) ;; *) exit 0 ;; esac
kind=$(conf_value kind)
url=$(conf_value url)
token=$(conf_value token)
label=$(conf_value label | tr -cd 'A-Za-z0-9@._ -' | cut -c1-64)
case $kind in ntfy | webhook | slack | discord) ;; *) exit 0 ;; esac
printf '%s\n' "$url" | grep -Eq '^https?://[A-Za-z0-9._~:/?#@!$&()*+,;=%-]+$' || exit 0
if [ -n "$token" ]; then
  printf '%s\n' "$token" | grep -Eq '^[A-Za-z0-9._~+/=-]{1,256}$' || exit 0
fi

case $event in
approval) phrase="needs your approval" ;;
input) phrase="has a question" ;;
stop) phrase="finished" ;;
error) phrase="stopped with an error" ;;
limit) phrase="hit a usage limit" ;;
*) exit 0 ;;
esac

# One alert per event every 30 seconds.
now=$(date +%s)
last_file=$HOME/.quenvel/agent-notify.last-$event
last=$(cat "$last_file" 2>/dev/null)
case $last in '' | *[!0-9]*) last=0 ;; esac
if [ "$now" -ge "$last" ] && [ $((now - last)) -lt 30 ]; then exit 0; fi
printf '%s\n' "$now" >"$last_file" 2>/dev/null

case $agent in
claude) name="Claude Code" ;;
codex) name="Codex" ;;
gemini) name="Gemini CLI" ;;
*) name="OpenCode" ;;
esac
title="$name $phrase"
[ -n "$label" ] && title="$title on $label"

case $kind in
ntfy)
  type=text/plain
  body=$title
  ;;
slack)
  type=application/json
  body="{\"text\":\"$title\"}"
  ;;
discord)
  type=application/json
  body="{\"content\":\"$title\",\"allowed_mentions\":{\"parse\":[]}}"
  ;;
*)
  type=application/json
  body="{\"source\":\"quenvel-host\",\"agent\":\"$agent\",\"event\":\"$event\",\"host\":\"$label\",\"title\":\"$title\"}"
  ;;
esac

# The address and token reach curl on standard input, never on its command line.
{
  printf 'url = "%s"\n' "$url"
  printf 'header = "Content-Type: %s"\n' "$type"
  if [ -n "$token" ]; then printf 'header = "Authorization: Bearer %s"\n' "$token"; fi
  if [ "$kind" = ntfy ]; then printf 'header = "Title: Quenvel"\nheader = "Tags: robot"\n'; fi
} | curl -sS --max-time 10 --proto =https,http -X POST --data-binary "$body" -K - >/dev/null 2>&1 &
exit 0
`;

export type StatusAgent = "claude" | "codex" | "gemini" | "opencode";
export const STATUS_AGENTS: readonly StatusAgent[] = ["claude", "codex", "gemini", "opencode"];

export const AGENT_INFO: Record<StatusAgent, { name: string; reports: string; folder: string }> = {
  claude: { name: "Claude Code", reports: "Working, needs approval, has a question, done, error and usage limit", folder: ".claude" },
  codex: { name: "Codex", reports: "Needs approval and done (from Codex itself); working still comes from the screen", folder: ".codex" },
  gemini: { name: "Gemini CLI", reports: "Working, needs approval and done", folder: ".gemini" },
  opencode: { name: "OpenCode", reports: "Working, needs approval, done and error", folder: ".config/opencode" },
};

export const scriptPathIn = (home: string) => home.replace(/\/+$/, "") + "/" + SCRIPT_PATH;
const singleQuoted = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;
export const hookCommand = (home: string, agent: StatusAgent, event: string) => `sh ${singleQuoted(scriptPathIn(home))} ${agent} ${event}`;

type Entry = [event: string, matcher?: string];
const CLAUDE_HOOKS: Record<string, Entry[]> = {
  UserPromptSubmit: [["prompt"]],
  PreToolUse: [["tool"]],
  PermissionRequest: [["approval"]],
  Notification: [
    ["approval", "permission_prompt"],
    ["idle", "idle_prompt"],
    ["input", "elicitation_dialog|agent_needs_input"],
  ],
  Stop: [["stop"]],
  StopFailure: [
    ["limit", "rate_limit"],
    ["error", "overloaded|authentication_failed|oauth_org_not_allowed|account_on_hold|billing_error|invalid_request|model_not_found|server_error|max_output_tokens|cloud_credential_error|unknown"],
  ],
};
const GEMINI_HOOKS: Record<string, Entry[]> = {
  BeforeAgent: [["prompt"]],
  BeforeTool: [["tool", ".*"]],
  Notification: [["approval"]],
  AfterAgent: [["stop"]],
};

function hookDocument(table: Record<string, Entry[]>, hook: (event: string) => Record<string, unknown>) {
  const hooks: Record<string, unknown> = {};
  for (const [name, entries] of Object.entries(table)) {
    hooks[name] = entries.map(([event, matcher]) => ({ ...(matcher !== undefined ? { matcher } : {}), hooks: [hook(event)] }));
  }
  return { hooks };
}

export const claudeHooks = (home: string) => hookDocument(CLAUDE_HOOKS, (e) => ({ type: "command", command: hookCommand(home, "claude", e), timeout: 10 }));
export const geminiHooks = (home: string) =>
  hookDocument(GEMINI_HOOKS, (e) => ({ type: "command", name: "quenvel-status", command: hookCommand(home, "gemini", e), timeout: 5000 }));

// The plugin's own import, kept out of this file's import lines.
const CHILD_PROCESS = JSON.stringify("node:child_process");

export function openCodePlugin(home: string): string {
  return `// Created by Quenvel; remove it from Settings > AI > Agent hub > Exact status.
// Tells the Quenvel terminal when OpenCode works, asks for permission, finishes or fails.
import { spawn } from ${CHILD_PROCESS};

const SCRIPT = ${JSON.stringify(scriptPathIn(home))};

export const QuenvelAgentStatus = async () => {
  let last = "";
  const send = (event) => {
    if (event === last) return;
    last = event;
    try {
      const child = spawn("sh", [SCRIPT, "opencode", event], { detached: true, stdio: "ignore" });
      child.on("error", () => {});
      child.unref();
    } catch {
      // Status is a courtesy; OpenCode goes on without it.
    }
  };
  return {
    event: async ({ event }) => {
      const type = event?.type;
      if (type === "session.status" && event.properties?.status?.type === "busy") send("prompt");
      else if (type === "permission.asked" || type === "permission.updated") send("approval");
      else if (type === "session.idle") send("stop");
      else if (type === "session.error") send("error");
    },
  };
};
`;
}
