// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { decodeRegName, puttySessionsToBatch, readPuttyReg } from "./putty";

// As regedit writes it: UTF-16LE with its byte-order mark, which the reader drops itself.
const reg = new TextDecoder("utf-16le", { ignoreBOM: true }).decode(
  readFileSync(new URL("./fixtures/putty-sessions.reg", import.meta.url)),
);
const session = { hostName: "", userName: "", protocol: "", keyFile: "", serialLine: "" };

describe("PuTTY sessions", () => {
  it.each([
    ["my%20box", "my box"],
    ["50%", "50%"],
    ["caf%C3%A9", "caf\u00e9"],
    ["100%%20", "100% "],
    ["%E9t%C3%A9", "%E9t%C3%A9"],
    ["x%zz", "x%zz"],
  ])("name %s", (raw, name) => {
    expect(decodeRegName(raw)).toBe(name);
  });

  it("reads a .reg export", () => {
    const sessions = readPuttyReg(reg);
    expect(sessions.map((s) => s.name)).toEqual([
      "Default Settings", "my box", "50%", "caf\u00e9", "console", "no line", "old rlogin", "raw nothing",
    ]);
    expect(sessions[1]).toEqual({
      ...session, name: "my box", hostName: "admin@box.example", port: 2222, protocol: "ssh", keyFile: "C:\\Users\\ann\\keys\\box.ppk",
    });
    expect(sessions[3]).toEqual({ ...session, name: "caf\u00e9", hostName: "[2001:db8::5]:2200", userName: 'jos"e', protocol: "SSH" });
    expect(sessions[4]).toEqual({ ...session, name: "console", protocol: "serial", serialLine: "COM3", serialSpeed: 115200 });
  });

  it("turns sessions into a batch", () => {
    expect(puttySessionsToBatch(readPuttyReg(reg))).toEqual({
      candidates: [
        { key: "putty-1", name: "my box", group: "PuTTY", host: "box.example", port: 2222, username: "admin", protocol: "ssh", keyPath: "C:\\Users\\ann\\keys\\box.ppk", tags: ["putty"] },
        { key: "putty-2", name: "50%", group: "PuTTY", host: "legacy.example", port: 23, username: "", protocol: "telnet", tags: ["putty"] },
        { key: "putty-3", name: "caf\u00e9", group: "PuTTY", host: "2001:db8::5", port: 2200, username: 'jos"e', protocol: "ssh", tags: ["putty"] },
        { key: "putty-4", name: "console", group: "PuTTY", host: "COM3", port: 0, username: "", protocol: "serial", baudRate: 115200, tags: ["putty"] },
      ],
      skipped: [{ name: "old rlogin", reason: "rlogin connections aren't supported" }],
      warnings: [],
    });
    // The core's list writes missing numbers as null.
    const fromCore = puttySessionsToBatch([
      { ...session, name: "s", hostName: "h.example", port: null, protocol: "", serialSpeed: null },
      { ...session, name: "t", protocol: "serial", serialLine: "/dev/ttyS0", port: null, serialSpeed: null },
    ]);
    expect(fromCore.candidates.map((c) => [c.port, c.protocol, c.baudRate])).toEqual([
      [22, "ssh", undefined],
      [0, "serial", 9600],
    ]);
  });
});
