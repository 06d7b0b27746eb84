// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: string[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
}));
vi.mock("../../terminal/output/channel", async (importOriginal) => {
  const send = async (_id: string, text: string) => void sent.push(text);
  return { ...(await importOriginal<typeof import("../../terminal/output/channel")>()), sendInput: send, sendLine: (id: string, t: string) => send(id, t + "\r") };
});

const { useTerminalStore } = await import("../../terminal/store");
const { session } = await import("../../terminal/store/fixtures");
const { COMMAND_PACKS, CPANEL_RECHECK_MS } = await import("../model/packs");
const { detectCpanel, runPackCommand, setPackEnabled, useCpanel } = await import("./packs");

const command = (id: string) => COMMAND_PACKS.flatMap((p) => p.commands).find((c) => c.id === id)!;
const answering = (answer: string, ok = true) => ({ prompt: async () => answer, confirm: vi.fn(async () => ok) });

beforeEach(() => {
  sent.length = 0;
  useCpanel.setState({ records: {} });
  useTerminalStore.setState({ sessions: { s: session("s", { host: "web.example", username: "root" }), l: session("l", { host: "localhost", username: "" }) } });
});

describe("running a pack command", () => {
  it("runs with Enter after the confirmation, types without one, and sends nothing when declined", async () => {
    const ask = answering("my svc");
    expect(await runPackCommand("s", command("sys-status"), "type", { ask })).toBe(true);
    expect(await runPackCommand("s", command("sys-restart"), "type", { ask })).toBe(true);
    expect(ask.confirm).not.toHaveBeenCalled();
    expect(await runPackCommand("s", command("sys-restart"), "run", { ask: answering("nginx", false) })).toBe(false);
    expect(await runPackCommand("s", command("sys-restart"), "run", { ask })).toBe(true);
    expect(sent).toEqual(["systemctl status 'my svc' --no-pager", " sudo systemctl restart 'my svc'", "sudo systemctl restart 'my svc'\r"]);
  });

  it("a pack's own writers take the place of the pane's", async () => {
    const run = vi.fn(async () => {});
    expect(await runPackCommand("s", command("git-status"), "run", { writers: { run }, ask: answering("") })).toBe(true);
    expect(run).toHaveBeenCalledWith("git status -sb");
    expect(sent).toEqual([]);
  });

  it("the switches write toolPacks", () => {
    setPackEnabled("docker", false);
    setPackEnabled("cpanel", true);
    expect(useTerminalStore.getState().settings.toolPacks).toEqual({ docker: false, cpanel: true });
  });
});

describe("detectCpanel", () => {
  it("lists the folder once while checking and for ten minutes after a decided answer", async () => {
    let t = 1000;
    let release = () => {};
    const list = vi.fn(() => new Promise<string[]>((resolve) => (release = () => resolve(["bin"]))));
    const first = detectCpanel("s", list, () => t);
    expect(useCpanel.getState().records.s).toEqual({ checking: true, root: true });
    await detectCpanel("s", list, () => t);
    release();
    await first;
    expect(useCpanel.getState().records.s).toEqual({ checking: false, cpanel: true, root: true, checkedAt: 1000 });
    t += CPANEL_RECHECK_MS - 1;
    await detectCpanel("s", list, () => t);
    expect(list).toHaveBeenCalledTimes(1);
    t += 1;
    const again = detectCpanel("s", list, () => t);
    expect(useCpanel.getState().records.s).toMatchObject({ checking: true, cpanel: true, checkedAt: 1000 });
    release();
    await again;
    expect(list).toHaveBeenCalledTimes(2);
  });

  it("an inconclusive answer is checked again; local sessions are never checked", async () => {
    const list = vi.fn(async () => Promise.reject(new Error("Permission denied")));
    await detectCpanel("s", list, () => 5);
    expect(useCpanel.getState().records.s).toEqual({ checking: false, root: true, checkedAt: 5, error: "Permission denied" });
    await detectCpanel("s", list, () => 6);
    await detectCpanel("l", list, () => 6);
    expect(list.mock.calls).toEqual([["s", "/usr/local/cpanel"], ["s", "/usr/local/cpanel"]]);
  });
});
