import { beforeEach, describe, expect, it, vi } from "vitest";

// The core at the bridge: every command is recorded; a start waits until the test answers it.
const calls: string[] = [];
let answerStart: () => void = () => {};
// While set, a pause or resume waits for it before it is answered.
let pauseAnswered: Promise<void> | null = null;
vi.mock("../../bridge/bridge", () => ({
  isDesktop: () => true,
  listenEvent: async () => () => {},
  invokeRaw: async (command: string) => void calls.push(command),
  invokeCommand: (command: string, args: Record<string, unknown>) => {
    calls.push(command + " " + JSON.stringify({ ...args, sessionId: undefined }));
    if (command.startsWith("create_")) return new Promise<void>((resolve) => (answerStart = resolve));
    if (command === "set_terminal_output_paused" && pauseAnswered) return pauseAnswered;
    return Promise.resolve();
  },
}));

const face = await import("./channel");

type Step = "resize" | "type" | "bytes" | "start" | "answer" | "output" | "exit" | "close";

async function run(id: string, steps: Step[]): Promise<string[]> {
  calls.length = 0;
  let started: Promise<unknown> = Promise.resolve();
  for (const s of steps) {
    if (s === "resize") face.resizeTerminal(id, 90, 30);
    if (s === "type") face.sendInput(id, "k").catch((e: Error) => calls.push("refused: " + e.message));
    if (s === "bytes") face.sendBytes(id, new Uint8Array([1])).catch((e: Error) => calls.push("refused: " + e.message));
    if (s === "start") started = face.startTerminal(id, "create_ssh_session", { host: "h" });
    if (s === "answer") {
      answerStart();
      await started;
    }
    if (s === "output") face.deliverOutput(id, "$ ");
    if (s === "exit") face.deliverExit(id, { code: 1, uptimeMs: 5 });
    if (s === "close") face.closeTerminal(id);
    await Promise.resolve();
  }
  return calls.map((c) => c.replace(',"sessionId":undefined', ""));
}

const START = 'create_ssh_session {"host":"h","cols":90,"rows":30}';
const RESIZE = 'resize_pty {"cols":90,"rows":30}';
const TYPE = 'send_terminal_input {"data":"k"}';
const REFUSED = "refused: Session is not running";

describe("the terminal face of a session", () => {
  let n = 0;
  beforeEach(() => void n++);

  it.each<[string, Step[], string[]]>([
    ["a size fitted before the start goes with the start, then once more when it answers", ["resize", "start", "resize", "answer"], [START, RESIZE]],
    ["nothing is sent before the start, and input fails", ["resize", "type", "bytes"], [REFUSED, REFUSED]],
    ["keys typed while starting fail, after the answer they are sent", ["resize", "start", "type", "answer", "type"], [START, REFUSED, RESIZE, TYPE]],
    ["output before the answer shows the shell is there", ["start", "output", "type", "resize"], ['create_ssh_session {"host":"h","cols":null,"rows":null}', TYPE, RESIZE]],
    ["an ended session takes no keys, bytes or sizes", ["resize", "start", "answer", "exit", "type", "bytes", "resize"], [START, RESIZE, REFUSED, REFUSED]],
    ["a closed session is closed in the core and takes nothing more", ["start", "answer", "close", "type", "resize"], [
      'create_ssh_session {"host":"h","cols":null,"rows":null}',
      'close_terminal_session {}',
      REFUSED,
    ]],
    ["a session closed while it starts is closed again once the start answers", ["start", "close", "answer", "type"], [
      'create_ssh_session {"host":"h","cols":null,"rows":null}',
      'close_terminal_session {}',
      'close_terminal_session {}',
      REFUSED,
    ]],
  ])("%s", async (_name, steps, want) => {
    expect(await run("f" + n, steps)).toEqual(want);
  });

  it("an answer to an older start does not count once a newer start is under way", async () => {
    const id = "f-old";
    face.resizeTerminal(id, 90, 30);
    const first = face.startTerminal(id, "create_ssh_session", { host: "h" });
    const answerFirst = answerStart;
    void face.startTerminal(id, "create_ssh_session", { host: "h" });
    calls.length = 0;
    answerFirst();
    await first;
    await expect(face.sendInput(id, "k")).rejects.toThrow("Session is not running");
    expect(calls).toEqual([]);
  });

  it("input interceptors are offered text in order; one that consumes it keeps it from the core", async () => {
    const id = "f-in";
    face.deliverOutput(id, "$ ");
    const seen: string[] = [];
    const offA = face.addInputInterceptor(id, (t) => (seen.push("a:" + t), t === "x"));
    face.addInputInterceptor(id, (t) => (seen.push("b:" + t), false));
    calls.length = 0;
    await face.sendInput(id, "x");
    offA();
    void face.sendInput(id, "x");
    expect(seen).toEqual(["a:x", "b:x"]);
    expect(calls).toEqual(['send_terminal_input {"data":"x"}']);
  });
});

describe("pausing the output", () => {
  it("sends a change only once the one before it was answered, and then only the latest", async () => {
    calls.length = 0;
    let answer!: () => void;
    pauseAnswered = new Promise<void>((r) => (answer = r));
    for (const paused of [true, false, true, false]) face.pauseOutput("p", paused);
    expect(calls).toEqual(['set_terminal_output_paused {"paused":true}']);
    pauseAnswered = null;
    answer();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1]).toBe('set_terminal_output_paused {"paused":false}');
    face.pauseOutput("p", true);
    await vi.waitFor(() => expect(calls).toHaveLength(3));
  });
});
