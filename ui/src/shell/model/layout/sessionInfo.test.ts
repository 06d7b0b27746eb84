import { describe, expect, it } from "vitest";
import { paneTitle, type SessionLike } from "./sessionInfo";

const ssh: SessionLike = { id: "a", name: "ops@web.example", host: "web.example", port: 2222, username: "ops", status: "connected" };

describe("pane title", () => {
  it.each([
    ["an SSH session", ssh, undefined, { title: "ops@web.example", detail: "", tooltip: "ops@web.example:2222" }],
    ["a custom name", { ...ssh, customName: " prod " }, "web", { title: "prod", detail: "ops@web.example", tooltip: "ops@web.example:2222" }],
    ["a saved host's name", { ...ssh, port: 0 }, "web", { title: "web", detail: "ops@web.example", tooltip: "ops@web.example:22" }],
    ["a serial line", { id: "s", name: "/dev/ttyS0 · 115200 8N1", host: "/dev/ttyS0", protocol: "serial", customName: "" }, "bench", { title: "bench", detail: "", tooltip: "/dev/ttyS0 · 115200 8N1" }],
    ["a telnet host", { id: "t", name: "telnet tower", host: "tower", protocol: "telnet" }, undefined, { title: "telnet tower", detail: "", tooltip: "telnet tower" }],
    ["a local shell", { id: "l", name: "bash [local]", hostId: "local-terminal", host: "localhost", username: "local" }, undefined, { title: "bash [local]", detail: "", tooltip: "bash [local]" }],
    ["a local folder", { id: "f", name: "site", host: "localhost", isLocalFolder: true }, "ignored", { title: "site", detail: "", tooltip: "site" }],
  ])("%s", (_, session, hostName, want) => {
    expect(paneTitle(session, hostName)).toEqual({ ...want, connecting: [] });
  });

  it.each([
    ["~", ["Connecting…", "~"]],
    [".", ["Connecting…"]],
    ["", ["Connecting…"]],
  ])("while connecting in %j", (cwd, want) => {
    expect(paneTitle({ ...ssh, status: "connecting", currentWorkingDirectory: cwd }).connecting).toEqual(want);
  });
});
