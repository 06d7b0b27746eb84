// @vitest-environment jsdom
import { afterEach, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { SmartInputController } from "./controller";
import { deliverOutput } from "../../terminal/output/channel";
import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { SMART_INPUT_SERVICE } from "../model/settings";

const made: { term: Terminal; c: SmartInputController }[] = [];
afterEach(() =>
  made.splice(0).forEach(({ term, c }) => {
    c.dispose();
    term.dispose();
  }),
);

it("a popup hidden with Esc stays hidden through later refreshes until the typed text changes", async () => {
  const id = "si-esc";
  useTerminalStore.setState({ sessions: { [id]: { id, name: "web", host: "web.example", history: [] } as never } });
  setServiceEnabled(SMART_INPUT_SERVICE, true);
  const term = new Terminal({ cols: 60, rows: 10, allowProposedApi: true });
  const paths = vi.fn(async () => [{ kind: "path", label: "/etc/", insert: "etc/" }]);
  const c = new SmartInputController(id, term, { write: async () => {}, ask: async () => "", paths: paths as never, now: () => Date.now() });
  made.push({ term, c });
  const output = (text: string) =>
    new Promise<void>((r) => {
      deliverOutput(id, text);
      term.write(text, r);
    });
  vi.spyOn(c, "hasFocus").mockReturnValue(true);
  await output("$ \x1b]133;B\x07cd /");
  c.refresh();
  await vi.waitFor(() => expect(c.current().popup?.items.length).toBeGreaterThan(0));

  // A refresh for the same text keeps the listing shown while the next one is on its way, so
  // the Esc still finds the popup.
  let answer: (v: unknown) => void = () => {};
  paths.mockImplementationOnce(() => new Promise((r) => (answer = r)) as never);
  c.refresh();
  expect(c.current().popup?.items.map((i) => i.label)).toEqual(["/etc/"]);
  expect(c.onKey(new KeyboardEvent("keydown", { key: "Escape" }))).toBe(false);
  expect(c.current().popup).toBeNull();
  answer([{ kind: "path", label: "/etc/", insert: "etc/" }]);
  // Output or a scroll after the Esc refreshes with the same text, and a listing answers: still
  // hidden.
  c.refresh();
  await new Promise((r) => setTimeout(r, 0));
  expect(c.current().popup).toBeNull();
  // Typing on shows suggestions again.
  await output("e");
  c.refresh();
  await vi.waitFor(() => expect(c.current().popup).not.toBeNull());
});

it("an echo the widget draws a frame after it arrived refreshes the popup with the drawn text", async () => {
  const id = "si-late-echo";
  useTerminalStore.setState({ sessions: { [id]: { id, name: "web", host: "web.example", history: [] } as never } });
  setServiceEnabled(SMART_INPUT_SERVICE, true);
  const term = new Terminal({ cols: 60, rows: 10, allowProposedApi: true });
  const paths = vi.fn(async (_s: unknown, typed: string) => [{ kind: "path", label: typed, insert: "" }]);
  const c = new SmartInputController(id, term, { write: async () => {}, ask: async () => "", paths: paths as never, now: () => Date.now() });
  made.push({ term, c });
  vi.spyOn(c, "hasFocus").mockReturnValue(true);
  await new Promise<void>((r) => term.write("$ \x1b]133;B\x07cd /", r));
  c.refresh();
  await vi.waitFor(() => expect(c.current().popup?.typed).toBe("cd /"));
  term.input("e");
  deliverOutput(id, "e");
  // The widget gets the echo well after the refresh that typing and output ask for.
  await new Promise((r) => setTimeout(r, 200));
  expect(c.current().popup?.typed).toBe("cd /");
  term.write("e");
  await vi.waitFor(() => expect(c.current().popup?.typed).toBe("cd /e"));
});
