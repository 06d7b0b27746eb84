import { describe, expect, it } from "vitest";

import { buttonLabel, lastPart, statusLine, transferTouches, type Transfer } from "./transfer";

const base: Transfer = {
  id: "x", sessionId: "s", host: "h", direction: "upload", name: "n", remotePath: "/r", isFolder: false, total: 2048,
  filesTotal: 1, overwrite: false, status: "running", bytes: 1024, filesDone: 0, speed: 0, started: true, createdAt: 0,
};

it("writes each status line and the button's label", () => {
  const lines: [Partial<Transfer>, string][] = [
    [{ status: "queued" }, "Waiting"],
    [{ status: "paused", filesTotal: 3, filesDone: 1 }, "Paused · 1.0 KB of 2.0 KB · 1 of 3 files"],
    [{ speed: 1536.4 }, "1.0 KB of 2.0 KB · 1.5 KB/s"],
    [{ total: 0 }, "1.0 KB"],
    [{ status: "done", filesTotal: 4 }, "Done · 2.0 KB · 4 files"],
    [{ status: "cancelled" }, "Cancelled"],
    [{ status: "failed", error: "" }, "Failed"],
    [{ status: "failed", error: "/r: Permission denied" }, "/r: Permission denied"],
  ];
  for (const [p, text] of lines) expect(statusLine({ ...base, ...p })).toBe(text);
  const labels: [Partial<Transfer>[], string][] = [
    [[{}], "1 transfer · 50%"],
    [[{}, { status: "queued", total: 0, bytes: 0 }], "2 transfers · 50%"],
    [[{ total: 0 }], "1 transfer"],
    [[{ status: "failed" }, { status: "done" }], "1 failed"],
    [[{ status: "done" }], "Done"],
  ];
  for (const [list, text] of labels) expect(buttonLabel(list.map((p) => ({ ...base, ...p })))).toBe(text);
  expect([lastPart("/a/b/"), lastPart("C:\\x\\y.txt"), lastPart("/")]).toEqual(["b", "y.txt", "/"]);
});

describe("which listings an ended transfer changed", () => {
  const up = { direction: "upload" as const, sessionId: "s1", remotePath: "/srv/www/site.tar", localPath: "/home/me/site.tar" };
  const down = { direction: "download" as const, sessionId: "s1", remotePath: "/srv/logs", localPath: "/home/me/logs" };
  it.each([
    ["the upload's folder on its session", up, { sessionId: "s1", local: false }, "/srv/www/", true],
    ["the same folder of another session", up, { sessionId: "s2", local: false }, "/srv/www", false],
    ["another folder", up, { sessionId: "s1", local: false }, "/srv", false],
    ["a local pane, for an upload", up, { local: true }, "/home/me", false],
    ["the download's folder here", down, { local: true }, "/home/me", true],
    ["inside a downloaded folder", down, { local: true }, "/home/me/logs/2026", true],
    ["a local session's panel on this computer", down, { sessionId: "local-1", local: true }, "/home/me", true],
    ["a host's listing, for a download", down, { sessionId: "s1", local: false }, "/home/me", false],
    ["a file at the top", { ...up, remotePath: "/a.txt" }, { sessionId: "s1", local: false }, "/", true],
    ["a Windows folder", { ...down, localPath: "C:\\Users\\me\\logs" }, { local: true }, "C:\\Users\\me", true],
  ] as const)("%s", (_, t, place, dir, touched) => {
    expect(transferTouches(t, place, dir)).toBe(touched);
  });
});
