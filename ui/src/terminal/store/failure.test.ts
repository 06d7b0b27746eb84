import { describe, expect, it } from "vitest";
import { CommandError } from "../../bridge/bridge";
import {
  classifyOpenSshOutput,
  failureCode,
  hintFor,
  NO_RECONNECT_CODES,
  reconnectWait,
  windowMinutesOf,
  windowSeconds,
} from "./failure";

describe("reconnect waits", () => {
  it.each([
    [0, 5, 5],
    [1, 5, 10],
    [2, 5, 20],
    [3, 5, 40],
    [4, 5, 60],
    [5, 5, 60],
    [0, 90, 90],
    [3, 90, 90],
    [0, 0, 5],
    [0, "x", 5],
  ])("attempt %i with interval %s waits at most %i seconds, at least 80%% of it", (a, interval, max) => {
    expect(reconnectWait(a, interval, 600, 0, () => 0)).toBe(max);
    const low = reconnectWait(a, interval, 600, 0, () => 0.999999)!;
    expect(low).toBeGreaterThanOrEqual(Math.round(max * 0.8));
    expect(low).toBeLessThanOrEqual(max);
  });

  it("stays inside the window and stops when it is spent", () => {
    expect(reconnectWait(5, 5, 600, 580.6, () => 0)).toBe(19);
    expect(reconnectWait(0, 5, 600, 599.5)).toBeNull();
    expect(reconnectWait(0, 1, 600, 0, () => 0.99)).toBe(1);
  });

  it.each([
    [undefined, 12, 10, 2],
    [undefined, 5, 10, undefined],
    [undefined, 0, 10, undefined],
    [0, undefined, 5, 1],
    [500, undefined, 5, 120],
    [7.4, 12, 10, 7],
  ])("window of own %s, attempts %s, interval %s is %s minutes", (own, attempts, interval, want) => {
    expect(windowMinutesOf(own, attempts, interval)).toBe(want);
  });

  it("counts a window in seconds and widens it for long-lived sessions", () => {
    expect(windowSeconds(undefined, false)).toBe(600);
    expect(windowSeconds(-2, false)).toBe(600);
    expect(windowSeconds(2, false)).toBe(120);
    expect(windowSeconds(2, true)).toBe(3600);
  });
});

describe("failure classes", () => {
  it.each([
    [new CommandError("denied", "auth_failed"), "auth_failed"],
    ["Authentication cancelled by the user", "auth_cancelled"],
    ["Jump host bastion: Authentication failed", "auth_failed"],
    [new Error("The host key for x changed"), "host_key_changed"],
    ["Remote sessions are not available", "other"],
    [{ nope: 1 }, "other"],
  ] as const)("%o is %s", (e, want) => {
    expect(failureCode(e)).toBe(want);
  });

  it.each([
    ["user@h: Permission denied (publickey).", "auth_failed"],
    ["ssh: Could not resolve hostname nowhere: Name or service not known", "dns"],
    ["@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @", "host_key_changed"],
    ["connect to host h port 22: connection refused", "refused"],
    ["Connection to example.org closed by remote host.", "network_lost"],
    ["Timeout, server h not responding.", "network_lost"],
    ["logout", null],
  ] as const)("OpenSSH output %j is %s", (text, want) => {
    expect(classifyOpenSshOutput(text)).toBe(want);
  });

  it("gives hints and refuses to reconnect for sign-in and host-key failures", () => {
    expect(hintFor("auth_failed")).toMatch(/^Not reconnecting automatically: repeated failed sign-ins/);
    expect(hintFor("timeout")).toBeUndefined();
    expect(NO_RECONNECT_CODES.has("auth_failed")).toBe(true);
    expect(NO_RECONNECT_CODES.has("timeout")).toBe(false);
  });
});
