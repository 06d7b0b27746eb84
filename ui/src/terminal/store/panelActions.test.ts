import { beforeEach, describe, expect, it, vi } from "vitest";

// The terminal's two ends are replaced: input resolves or fails as the test says, and notices
// are collected.
let desktop = true;
let failure: Error | null = null;
const sent: string[] = [];
const notices: string[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => desktop,
}));
vi.mock("../output/channel", async (importOriginal) => {
  const send = async (_id: string, text: string) => {
    if (failure) throw failure;
    sent.push(text);
  };
  return { ...(await importOriginal<typeof import("../output/channel")>()), sendInput: send, sendLine: (id: string, t: string) => send(id, t + "\r") };
});
vi.mock("../widget/registry", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../widget/registry")>()),
  writeNotice: (_id: string, text: string) => notices.push(text),
}));

const { useTerminalStore } = await import("./index");
const { runFromPanel, typeFromPanel } = await import("./panelActions");

beforeEach(() => {
  desktop = true;
  failure = null;
  sent.length = 0;
  notices.length = 0;
  useTerminalStore.setState({ sessions: { s: { id: "s", name: "web", host: "web.example", history: [] } as never } });
});

const history = () => useTerminalStore.getState().sessions.s.history;

describe("running and typing from a side panel", () => {
  it.each([
    ["runs and keeps the command", true, null, true, ["uptime\r"], [], ["uptime"]],
    ["needs the desktop app", false, null, false, [], ["Running commands needs the Quenvel desktop app."], []],
    ["says a failed run", true, new Error("gone"), false, [], ["Could not run command: gone"], []],
  ])("%s", async (_, isDesk, err, ok, wantSent, wantNotices, wantHistory) => {
    desktop = isDesk;
    failure = err;
    expect(await runFromPanel("s", "uptime")).toBe(ok);
    expect([sent, notices, history()]).toEqual([wantSent, wantNotices, wantHistory]);
  });

  it("types without Enter and says a failure", async () => {
    expect(await typeFromPanel("s", "'/tmp/a b' ")).toBe(true);
    failure = new Error("closed");
    expect(await typeFromPanel("s", "x")).toBe(false);
    expect([sent, notices, history()]).toEqual([["'/tmp/a b' "], ["Could not type into the terminal: closed"], []]);
  });
});
