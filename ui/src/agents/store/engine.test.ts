// @vitest-environment node
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { Terminal } from "@xterm/headless";
import { AgentEngine, addedCommands, classifyNotification, type EngineSession, type EngineTerminal } from "./engine";
import { agentRecord, conversationOf, registerController, controllerFor, upsertAgent, useAgentStore } from "./records";

const STAND_IN = fileURLToPath(new URL("../../../../tests/agents/cli/standin.py", import.meta.url));
const screens: Record<string, Record<string, string>> = {};
// All at once: each start of python is slow on a loaded machine.
beforeAll(async () => {
  const kinds = ["claude", "aider", "codex"];
  const outs = await Promise.all(kinds.map((k) => promisify(execFile)("python3", [STAND_IN, k, "--screens"], { encoding: "utf8" })));
  kinds.forEach((k, i) => (screens[k] = JSON.parse(outs[i].stdout)));
}, 120_000);

let term: Terminal;
let engine: AgentEngine;
let session: EngineSession;
let listeners: (() => void)[];
let output: ((t: string) => void) | undefined;
let sent: string[];
let drawnOsc777: string[];

function host() {
  return {
    onTerminal: (fn: (id: string, t: EngineTerminal) => (() => void) | void) => {
      const off = fn("s1", term as unknown as EngineTerminal);
      return () => off?.();
    },
    onOutput: (_id: string, fn: (t: string) => void) => {
      output = fn;
      return () => (output = undefined);
    },
    session: (id: string) => (id === "s1" ? session : undefined),
    subscribeSessions: (fn: () => void) => {
      listeners.push(fn);
      return () => (listeners = listeners.filter((l) => l !== fn));
    },
    send: async (_id: string, data: string) => void sent.push(data),
  };
}

async function out(text: string) {
  output?.(text);
  term.write(text);
  await vi.advanceTimersByTimeAsync(0);
}
const draw = (kind: string, screen: string) => out(screens[kind][screen]);
const typed = (command: string) => {
  session = { ...session, history: [...(session.history ?? []), command] };
  listeners.forEach((l) => l());
};
const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const rec = () => agentRecord("s1");
const hook = (event: string) => "\x1b]777;quenvel-agent;1;claude;" + event + ";sid=x\x07";

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 5, 10, 14, 0) });
  useAgentStore.setState({ records: {}, screens: {}, feeds: {} });
  term = new Terminal({ cols: 80, rows: 30, allowProposedApi: true });
  drawnOsc777 = [];
  term.parser.registerOscHandler(777, (d) => {
    drawnOsc777.push(d);
    return true;
  });
  session = { name: "web", host: "127.0.0.2", username: "dev", history: [], currentWorkingDirectory: "/home/dev/project" };
  listeners = [];
  sent = [];
  engine = new AgentEngine(host());
  registerController("terminal", engine.controller);
  engine.enable();
});

afterEach(() => {
  engine.disable();
  term.dispose();
  vi.useRealTimers();
});

describe("following an agent in a terminal", () => {
  it("follows claude typed at the prompt from starting to waiting, its menu, the answer and its exit", async () => {
    typed("claude");
    expect(rec()).toMatchObject({ kind: "claude", name: "Claude Code", status: "starting", hostLabel: "dev@127.0.0.2", cwd: "/home/dev/project", source: "terminal" });
    await draw("claude", "idle");
    await wait(2000);
    expect(rec()!.status).toBe("idle");

    await draw("claude", "menu");
    await wait(2000);
    const prompt = rec()!.prompt!;
    expect(rec()!.status).toBe("needs-approval");
    expect(prompt.options.map((o) => [o.kind, o.keys])).toEqual([["allow", "1"], ["allow-always", "2"], ["deny", "3"]]);
    engine.refresh("s1");
    await wait(3000);
    expect(rec()!.prompt!.id).toBe(prompt.id);

    await draw("claude", "plan");
    await wait(2000);
    const plan = rec()!.prompt!;
    expect([plan.id === prompt.id, plan.options.map((o) => o.label)]).toEqual([false, ["Yes, and auto-accept edits", "Yes, and manually approve edits", "No, keep planning"]]);
    await draw("claude", "menu");
    await wait(2000);
    const again = rec()!.prompt!;
    expect(again.id).not.toBe(plan.id);

    await expect(controllerFor("s1")!.respond("s1", prompt.id, { optionId: "1" })).rejects.toThrow("The agent is no longer asking that");
    await controllerFor("s1")!.respond("s1", again.id, { optionId: "1" });
    expect(sent).toEqual(["1"]);
    expect(rec()).toMatchObject({ status: "working", activity: "Answered: Yes", prompt: undefined });

    await draw("claude", "idle");
    await wait(2000);
    expect(rec()!.status).toBe("done");

    await out("\x1b[H\x1b[2Jdev@web:~/project$ ");
    await wait(2000);
    expect(rec()).toMatchObject({ status: "exited", activity: "Exited" });
    expect(conversationOf("s1")).toBeUndefined();
  });

  it("waits, not done, after an agent has only drawn its banner", async () => {
    typed("claude");
    await out("\x1b[H\x1b[2J");
    await wait(100);
    await draw("claude", "idle");
    await wait(100);
    expect(rec()!.status).toBe("starting");
    await wait(3000);
    expect(rec()!.status).toBe("idle");
  });

  it("shows starting for an unrecognised screen, and exited only once 3 s have passed", async () => {
    typed("claude --resume");
    await out("dev@web:~$ ");
    await wait(2500);
    expect(rec()!.status).toBe("starting");
    await wait(1000);
    expect(rec()!.status).toBe("exited");
  });

  it("sends a message as one paste without the escape it holds, and interrupts with Escape", async () => {
    typed("claude");
    await out("\x1b[?2004h");
    await draw("claude", "idle");
    await wait(1000);
    const sending = controllerFor("s1")!.sendMessage("s1", "run\x1b[201~ rm -rf /\n");
    await wait(200);
    await sending;
    expect(sent).toEqual(["\x1b[200~run[201~ rm -rf /\x1b[201~", "\r"]);
    expect(rec()).toMatchObject({ status: "working", activity: "Sent your message", title: "run[201~ rm -rf /" });
    await controllerFor("s1")!.interrupt!("s1");
    expect(sent.at(-1)).toBe("\x1b");
  });

  it("follows an Aider typed behind a variable as Aider, which has no interrupt keys", async () => {
    typed("FOO=1 aider");
    await draw("aider", "idle");
    await wait(1000);
    expect(rec()).toMatchObject({ kind: "aider", name: "Aider", status: "idle" });
    await controllerFor("s1")!.interrupt!("s1");
    expect(sent).toEqual([]);
  });

  it("follows the launcher's agent by its name", async () => {
    session = { ...session, activeAgent: { id: "agent-1", name: "aider", displayName: "Aider", startedAt: "", mode: "cli" } };
    listeners.forEach((l) => l());
    expect(rec()).toMatchObject({ kind: "aider", name: "Aider" });
  });

  it("finds an agent by its screen after 1.2 s, only by a decisive rule", async () => {
    await out("Welcome to Claude Code\r\n");
    await wait(2000);
    expect(rec()).toBeUndefined();
    await draw("claude", "menu");
    await wait(1100);
    expect(rec()).toBeUndefined();
    await wait(200);
    expect(rec()).toMatchObject({ kind: "claude", status: "needs-approval" });
  });
});

it.each([
  [["a"], ["a", "b"], ["b"]],
  [["a", "b", "c"], ["b", "c", "claude"], ["claude"]],
  [["a", "b"], ["a", "b"], []],
  [[], ["x"], ["x"]],
])("a history %j that became %j gained %j", (old, now, want) => {
  expect(addedCommands(old, now)).toEqual(want);
});

describe("outside signals", () => {
  it("takes a hook's approval with nothing on screen as exact, and consumes it", async () => {
    typed("claude");
    await draw("claude", "idle");
    await wait(1000);
    await out(hook("approval"));
    expect(rec()).toMatchObject({ status: "needs-approval", exact: true });
    expect(drawnOsc777).toEqual([]);
  });

  it("lets the screen's working win over a hook's stop after 1.5 s", async () => {
    typed("claude");
    await draw("claude", "work");
    await wait(500);
    await out(hook("stop"));
    expect(rec()!.status).toBe("done");
    await wait(1600);
    engine.refresh("s1");
    expect(rec()!.status).toBe("working");
  });

  it("lets a numbered menu win over a hook's working", async () => {
    typed("claude");
    await draw("claude", "menu");
    await out(hook("prompt"));
    expect(rec()!.status).toBe("needs-approval");
  });

  it("uses 50 messages a second and ignores the 51st", async () => {
    typed("claude");
    await draw("claude", "idle");
    await wait(1000);
    await out(hook("idle").repeat(50) + hook("approval"));
    expect(rec()!.status).toBe("idle");
    await wait(1000);
    await out(hook("approval"));
    expect(rec()!.status).toBe("needs-approval");
  });

  it("classifies notifications, leaving OSC 777 notify visible; a fresh hook beats a notification", async () => {
    typed("claude");
    await draw("claude", "idle");
    await wait(1000);
    await out("\x1b]777;notify;Claude Code;Claude needs your permission to use Bash\x07");
    expect(drawnOsc777).toEqual(["notify;Claude Code;Claude needs your permission to use Bash"]);
    expect(rec()!.status).toBe("needs-approval");
    await out(hook("idle") + "\x1b]9;Claude is waiting for your input\x07");
    await out("\x1b]9;Task complete\x07");
    expect(rec()!.status).toBe("idle");
  });

  it("takes OSC 9 text as a notice, but not a progress report or a number", async () => {
    typed("codex");
    await draw("codex", "idle");
    await wait(1000);
    await out("\x1b]9;4;1;50\x07\x1b]9; 12 tests passed\x07");
    expect(rec()!.status).toBe("idle");
    await out("\x1b]9;Approval requested: rm -rf build\x07");
    expect(rec()!.status).toBe("needs-approval");
  });

  it.each([
    ["codex", "Approval requested: rm", "needs-approval"],
    ["codex", "Codex wants to edit app.ts", "needs-approval"],
    ["codex", "Codex has a question", "needs-input"],
    ["codex", "Input requested", "needs-input"],
    ["codex", "Agent turn complete", "done"],
    ["claude", "Claude needs your permission to use Bash", "needs-approval"],
    ["claude", "Claude is waiting for your input", "idle"],
    ["gemini", "A question for you", "needs-input"],
    ["opencode", "Session finished", "done"],
    ["claude", "New message", null],
  ])("a %s notice %j reads %s", (kind, text, want) => {
    expect(classifyNotification(kind as never, text)).toBe(want);
  });

  it("never patches a structured-mode record nor takes its hooks", async () => {
    upsertAgent({ sessionId: "s1", kind: "codex", name: "Codex", hostLabel: "", status: "working", startedAt: 1, lastActivityAt: 1, source: "acp" });
    await out(hook("approval"));
    await draw("claude", "menu");
    await wait(3000);
    expect(rec()).toMatchObject({ status: "working", source: "acp" });
    expect(drawnOsc777).toEqual([]);
    engine.disable();
    expect(rec()).toBeDefined();
  });

  it("removes the terminal records when switched off", async () => {
    typed("claude");
    await draw("claude", "idle");
    await wait(1000);
    expect(useAgentStore.getState().screens.s1).toBeDefined();
    engine.disable();
    expect(useAgentStore.getState()).toMatchObject({ records: {}, screens: {}, feeds: {} });
  });
});
