import { describe, expect, it } from "vitest";
import { buildHost, initialValues, isDirty, NEW_GROUP, validate, withProtocol, type HostFormValues, type SaveContext } from "./hostForm";
import { formatHostAddress } from "./hostAddress";
import type { SavedHost } from "./normalise";

const fresh = (patch: Partial<HostFormValues> = {}): HostFormValues => ({ ...initialValues(undefined, undefined, undefined, 10), ...patch });
const ctx = (extra: Partial<SaveContext> = {}): SaveContext => ({ original: undefined, groupNames: [], settingsWindowMin: 10, credentialsHidden: false, touched: new Set(), ...extra });

describe("checking the form", () => {
  it.each<[string, Partial<HostFormValues>, Record<string, string>]>([
    ["an empty hostname", { host: "  " }, { host: "Enter a hostname or IP address" }],
    ["a serial host without port", { protocol: "serial", host: "", port: "x" }, { host: "Choose a serial port" }],
    ["a hostname with a space", { host: "a b" }, { host: "Hostnames can’t contain spaces" }],
    ["port 0", { host: "h", port: "0" }, { port: "Use 1–65535" }],
    ["port 65536", { host: "h", port: "65536" }, { port: "Use 1–65535" }],
    ["port 22a", { host: "h", port: "22a" }, { port: "Use 1–65535" }],
    ["an empty port", { host: "h", port: "" }, {}],
  ])("%s", (_n, patch, want) => expect(validate(fresh(patch))).toEqual(want));

  it.each([
    ["telnet", "2222", "2222"],
    ["telnet", "22", "23"],
    ["telnet", "", "23"],
    ["ssh", "23", "22"],
    ["ssh", "2323", "2323"],
  ] as const)("switching to %s with port %j gives %j", (p, port, want) => expect(withProtocol(fresh({ port }), p).port).toBe(want));
});

describe("the saved host", () => {
  it.each<[string, Partial<HostFormValues>, Partial<SaveContext>, Record<string, unknown>]>([
    ["only an address", { host: " 10.0.0.5 " }, {}, { name: "10.0.0.5", host: "10.0.0.5", port: 22, username: "root", defaultDirectory: "~", group: undefined, reconnectWindowMin: undefined }],
    ["an empty telnet port", { protocol: "telnet", host: "sw", port: "" }, {}, { port: 23, protocol: "telnet", username: "" }],
    ["a serial host", { protocol: "serial", host: "/dev/ttyUSB0", serial: { baudRate: 9600, dataBits: 7, parity: "even", stopBits: 1, flowControl: "none" } }, {},
      { port: 0, serial: { baudRate: 9600, dataBits: 7, parity: "even", stopBits: 1, flowControl: "none" } }],
    ["a new group without a name", { host: "h", group: NEW_GROUP }, { groupNames: ["Group 1"] }, { group: "Group 2" }],
    ["the Default group", { host: "h", group: NEW_GROUP, newGroup: " Default " }, {}, { group: undefined }],
    ["tags and a window of its own", { host: "h", tags: " a, ,b ", reconnectWindowMin: "500" }, {}, { tags: ["a", "b"], reconnectWindowMin: 120 }],
    ["a vault key only with a key method", { host: "h", vaultKeyId: "k", authType: "password" }, {}, { vaultKeyId: undefined }],
    ["new host: non-empty secrets", { host: "h", password: "pw", privateKey: " KEY \n" }, {}, { password: "pw", privateKey: "KEY" }],
  ])("%s", (_n, patch, c, want) => expect(buildHost(fresh(patch), ctx(c))).toMatchObject(want));

  const saved: SavedHost = { id: "h1", name: "web", host: "web", port: 22, username: "u", authType: "password", tags: [], reconnectWindowMin: 10 };
  it.each<[string, Partial<SaveContext>, Partial<HostFormValues>, Record<string, unknown>, string[]]>([
    ["an untouched password is not sent", {}, { password: "" }, {}, ["password", "privateKey", "privateKeyPassphrase"]],
    ["an emptied password is sent empty", { touched: new Set(["password"]) }, { password: "" }, { password: "" }, ["privateKey"]],
    ["hidden credentials are never sent", { credentialsHidden: true, touched: new Set(["password"]) }, { password: "x" }, {}, ["password"]],
    ["its own window stays even when equal to the setting", {}, {}, { reconnectWindowMin: 10 }, []],
  ])("existing host: %s", (_n, c, patch, want, absent) => {
    const out = buildHost({ ...initialValues(saved, undefined, undefined, 10), ...patch }, ctx({ original: saved, ...c }));
    expect(out).toMatchObject(want);
    for (const k of absent) expect(k in out).toBe(false);
  });

  it("is dirty when a field changed or a credential was touched", () => {
    const opened = initialValues(saved, undefined, undefined, 10);
    expect(isDirty({ ...opened }, opened, new Set())).toBe(false);
    expect(isDirty({ ...opened, name: "x" }, opened, new Set())).toBe(true);
    expect(isDirty({ ...opened }, opened, new Set(["passphrase"]))).toBe(true);
  });
});

describe("address labels", () => {
  it.each<[Partial<SavedHost>, string]>([
    [{ host: "h", username: "u", port: 22 }, "u@h"],
    [{ host: "h", port: 2222 }, "h:2222"],
    [{ host: "sw", protocol: "telnet", port: 23 }, "telnet sw"],
    [{ host: "sw", protocol: "telnet", port: 2323 }, "telnet sw:2323"],
    [{ host: "COM3", protocol: "serial", serial: { baudRate: 9600, parity: "even" } }, "COM3 · 9600 8E1"],
  ])("%j reads %s", (h, want) => expect(formatHostAddress({ id: "x", ...h })).toBe(want));
});
