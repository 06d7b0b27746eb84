import { describe, expect, it } from "vitest";
import { backgroundSessions } from "./background";

const s = (id: string, extra: Record<string, unknown> = {}) => ({ id, hostId: "h", name: id, host: "db.example", port: 22, username: "u", status: "connected", ...extra });

describe("the background list", () => {
  it("holds the sessions in no workspace, not project folders, sorted by label with numbers in order, then id", () => {
    const sessions = {
      a: s("a", { customName: "web 10" }),
      b: s("b", { customName: "Web 9" }),
      c: s("c", { customName: "élan" }),
      d: s("d", { customName: "Elan" }),
      placed: s("placed"),
      folder: s("folder", { isLocalFolder: true }),
    };
    const list = backgroundSessions(sessions, [{ sessionIds: ["placed"] }], []);
    expect(list.map((b) => b.id)).toEqual(["c", "d", "b", "a"]);
  });

  it.each([
    ["busy", { isProcessing: true }, ["success", true, "Running"]],
    ["connected", {}, ["success", false, "Connected"]],
    ["connecting", { status: "connecting" }, ["warning", false, "Connecting"]],
    ["waiting for the network", { status: "reconnecting", reconnectWaitingForNetwork: true, reconnectCountdown: 3 }, ["warning", false, "Waiting for the network"]],
    ["counting down", { status: "reconnecting", reconnectCountdown: 7 }, ["warning", false, "Reconnecting in 7s"]],
    ["reconnecting", { status: "reconnecting" }, ["warning", false, "Reconnecting"]],
    ["disconnected", { status: "disconnected" }, ["danger", false, "Disconnected"]],
  ])("%s", (_n, extra, [tone, live, status]) => {
    const [b] = backgroundSessions({ x: s("x", extra) }, [], []);
    expect([b.tone, b.live, b.status]).toEqual([tone, live, status]);
  });

  it("labels by custom name, else the saved host's name, and writes the address without port 22", () => {
    const list = backgroundSessions({ x: s("x", { port: 2222 }), y: s("y", { hostId: "h1", username: "" }) }, [], [{ id: "h1", name: " Prod " }]);
    expect(list.map((b) => [b.label, b.address])).toEqual([["Prod", "db.example"], ["x", "u@db.example:2222"]]);
  });
});
