import { describe, expect, it } from "vitest";
import { detectLinks } from "../model/detect";
import { linkRange, logicalLine, ROWS_BACK } from "./install";
import { connectMessage, connectPlan, copiedToast, linkMenuRows, type LinkEntry } from "./actions";
import { useTerminalStore } from "../../store";
import type { Session } from "../../model/records";
import { openRegisteredFilesPanel, registerPane } from "../../store/paneCallbacks";
import type { SavedHost } from "../../../hosts/model/normalise";

// Buffer rows of `cols` cells from one long line written from row `at`.
function wrapped(text: string, cols: number, at = 0) {
  const rows: { isWrapped: boolean; translateToString: () => string }[] = [];
  for (let i = 0; i < at; i++) rows.push({ isWrapped: false, translateToString: () => "" });
  for (let i = 0; i * cols < text.length; i++) {
    const part = text.slice(i * cols, (i + 1) * cols);
    rows.push({ isWrapped: i > 0, translateToString: () => part.padEnd(cols) });
  }
  return (y: number) => rows[y];
}

describe("wrapped lines", () => {
  it("joins a path over two rows into one link that touches both", () => {
    const cols = 10;
    const line = wrapped("see /var/log/app.log ok", cols, 2);
    for (const y of [2, 3]) {
      const { first, text } = logicalLine(line, y);
      expect([first, text]).toEqual([2, "see /var/log/app.log ok"]);
      const l = detectLinks(text)[0];
      expect(linkRange(first, cols, l.index, l.text.length)).toEqual({ start: { x: 5, y: 3 }, end: { x: 10, y: 4 } });
    }
  });

  it("goes back at most so many rows", () => {
    const line = wrapped("x".repeat(5 * (ROWS_BACK + 5)), 5);
    expect(logicalLine(line, ROWS_BACK + 3).first).toBe(3);
  });
});

describe("connecting to a link", () => {
  const hosts: SavedHost[] = [
    { id: "a", name: "web", host: " Web.Example ", port: 2222, username: "ops" },
    { id: "b", name: "serial", host: "web.example", protocol: "serial" },
  ];
  const link = (t: string) => detectLinks(t)[0];
  it.each([
    ["web.example", undefined, { saved: "a", user: "ops", port: 2222 }],
    ["root@web.example:2222", undefined, { user: "root", port: 2222 }],
    ["other.example", undefined, null],
    ["10.0.0.5", { username: "me" }, { user: "me", port: 22 }],
    ["10.0.0.5", { username: "me", isLocalFolder: true }, null],
  ] as const)("%s", (text, current, want) => {
    const plan = connectPlan(link(text), hosts, current);
    expect(plan && { ...(plan.saved ? { saved: plan.saved.id } : {}), user: plan.user, port: plan.port }).toEqual(
      want === null ? null : { ...want },
    );
  });

  it("says what it opens", () => {
    expect(connectMessage(link("[fe80::1]:2200"), { user: "me", port: 2200 })).toBe(
      "Opens a new SSH session to me@[fe80::1]:2200. It signs in with your SSH agent or keys, or asks for a password.",
    );
    expect(connectMessage(link("web.example"), { saved: hosts[0], user: "ops", port: 2222 })).toBe(
      'Opens a new session to your saved host "web" (ops@web.example:2222).',
    );
    expect(copiedToast("x".repeat(61))).toBe("Copied " + "x".repeat(57) + "...");
  });
});

describe("path entries by session kind", () => {
  const path = detectLinks("see /var/log/app.log")[0];
  const labels = (id: string) => linkMenuRows(id, path).map((r) => (r === "separator" ? r : r.label));
  it.each([
    [{ host: "localhost" }, ["Show in folder", "Copy path"]],
    [{ host: "web.example" }, ["Open in editor", "Show in Files panel", "Copy path"]],
    [{ host: "/dev/ttyUSB0", protocol: "serial" }, ["Open in editor", "Copy path"]],
    [{ host: "tower", protocol: "telnet" }, ["Open in editor", "Copy path"]],
  ])("%o", (session, want) => {
    useTerminalStore.setState({ sessions: { s: { id: "s", ...session } as unknown as Session } });
    expect(labels("s")).toEqual(want);
  });

  it("opens the pane's Files panel at the file's folder", async () => {
    useTerminalStore.setState({ sessions: { s: { id: "s", host: "web.example" } as unknown as Session } });
    const opened: string[] = [];
    const undo = registerPane("s", { openMenuAt: () => {}, openFilesAt: (f) => opened.push(f) });
    const entry = linkMenuRows("s", path).find((r) => r !== "separator" && r.label === "Show in Files panel");
    await (entry as LinkEntry).run();
    undo();
    expect(opened).toEqual(["/var/log"]);
    expect(openRegisteredFilesPanel("s", "/")).toBe(false);
  });
});
