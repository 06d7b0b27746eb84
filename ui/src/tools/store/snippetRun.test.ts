// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

// The terminal's ends are replaced: what each session is sent, and the notices it gets.
const sent: Record<string, string[]> = {};
const notices: Record<string, string[]> = {};
let failure: Error | null = null;

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
}));
vi.mock("../../terminal/output/channel", async (importOriginal) => {
  const send = async (id: string, text: string) => {
    if (failure) throw failure;
    (sent[id] ??= []).push(text);
  };
  return { ...(await importOriginal<typeof import("../../terminal/output/channel")>()), sendInput: send, sendLine: (id: string, t: string) => send(id, t + "\r") };
});
vi.mock("../../terminal/widget/registry", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../terminal/widget/registry")>()),
  writeNotice: (id: string, text: string) => (notices[id] ??= []).push(text),
}));

const { useTerminalStore } = await import("../../terminal/store");
const { session } = await import("../../terminal/store/fixtures");
const { formOfSnippet, quickForm, REMEMBERED_KEY } = await import("../model/templates");
const { runOnSessions, runSnippet, useSnippetRun, rememberedFor } = await import("./snippetRun");

beforeEach(() => {
  failure = null;
  for (const m of [sent, notices]) for (const k of Object.keys(m)) delete m[k];
  localStorage.clear();
  useSnippetRun.getState().close();
  useTerminalStore.setState({
    sessions: {
      a: session("a", { host: "alpha.example", port: 2201 }),
      b: session("b", { host: "beta.example", port: 2202, currentWorkingDirectory: "/srv" }),
      c: session("c", { host: "gamma.example", currentWorkingDirectory: "/x\nrm -rf ~" }),
    },
    snippets: [{ id: "snip-1", title: "Where", launchCommand: "echo {{host}}:{{port}} {{who}}", directory: "{{cwd}}", preFlightCommands: [] }],
  });
});

describe("running a snippet in sessions", () => {
  it("runs each session with its own built-ins; skips gone ones; a host value that would press Enter is never typed", async () => {
    const form = formOfSnippet(useTerminalStore.getState().snippets[0]);
    await runOnSessions(form, ["a", "gone", "b", "c"], "run", { who: "a'b c", port: "9" }, { who: true });
    expect(sent.a).toEqual(["cd ~\r", "echo alpha.example:2201 'a'\\''b c'\r"]);
    expect(sent.b).toEqual(["cd /srv\r", "echo beta.example:2202 'a'\\''b c'\r"]);
    expect(sent.c).toBeUndefined();
    expect(notices.c).toEqual(["Could not run \"Where\": Line breaks aren't allowed: they would press Enter in the shell"]);
    expect(useTerminalStore.getState().sessions.b.currentWorkingDirectory).toBe("/srv");
    expect(rememberedFor("snip-1")).toMatchObject({ values: { who: "a'b c", port: "9" }, quote: { who: true } });
  });

  it("types the one-line form without Enter, and a quick command is written with Enter", async () => {
    const form = formOfSnippet(useTerminalStore.getState().snippets[0]);
    await runOnSessions(form, ["b"], "type", {}, {});
    expect(sent.b).toEqual(["cd /srv && echo beta.example:2202 "]);
    expect(localStorage.getItem(REMEMBERED_KEY)).toBeNull();
    await runOnSessions(quickForm("Hi", "echo {{who}}"), ["a"], "run", { who: "x y" }, {});
    expect(sent.a).toEqual(["echo x y\r"]);
    expect(useTerminalStore.getState().sessions.a.history).toEqual(["echo x y"]);
    failure = new Error("closed");
    await runOnSessions(quickForm("Hi", "ls"), ["a"], "run", {}, {});
    expect(notices.a).toEqual(['Could not run "Hi": closed']);
  });

  it("opens the dialog only when the form has variables", async () => {
    await runSnippet(quickForm("Plain", "uptime"), "a");
    expect(sent.a).toEqual(["uptime\r"]);
    expect(useSnippetRun.getState().request).toBeNull();
    await runSnippet(quickForm("Ask", "ping {{host}}"), "a");
    expect(useSnippetRun.getState().request).toMatchObject({ sessionIds: ["a"], pick: false, form: { id: "quick:Ask" } });
    expect(sent.a).toEqual(["uptime\r"]);
  });
});
