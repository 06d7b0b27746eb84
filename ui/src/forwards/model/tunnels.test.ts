import { describe, expect, it } from "vitest";
import {
  checkForm,
  connectedSessionsOfHost,
  describeForward,
  editorPort,
  editorPortText,
  forwardRoute,
  isRemoteSshSession,
  preselectSession,
  sessionChoiceLabels,
  tunnelsWithNewIds,
  describeSavedTunnel,
  exitReason,
  hostTunnelProblems,
  newTunnelId,
  stoppedNotice,
  type Forward,
  type FormValues,
  type SavedTunnel,
} from "./tunnels";

const fwd = (o: Partial<Forward>): Forward => ({
  id: "f",
  sessionId: "s1",
  kind: "local",
  localPort: 8080,
  localHost: "",
  remoteHost: "db",
  remotePort: 5432,
  savedId: null,
  ...o,
});
const tun = (o: Partial<SavedTunnel>): SavedTunnel => ({
  id: "tun-1",
  kind: "local",
  localPort: 8080,
  remoteHost: "127.0.0.1",
  remotePort: 80,
  autoStart: true,
  ...o,
});

describe("descriptions", () => {
  it.each([
    [fwd({}), "127.0.0.1:8080 -> db:5432"],
    [fwd({ kind: "dynamic", localPort: 1080 }), "SOCKS 127.0.0.1:1080"],
    [fwd({ kind: "remote", remoteHost: "", remotePort: 9000, localHost: "", localPort: 3000 }), "server localhost:9000 -> 127.0.0.1:3000"],
    [fwd({ kind: "remote", remoteHost: "0.0.0.0", remotePort: 9000, localHost: "web", localPort: 3000 }), "server 0.0.0.0:9000 -> web:3000"],
  ])("forward %#", (f, want) => expect(describeForward(f)).toBe(want));

  it.each([
    [tun({}), "127.0.0.1:8080 -> 127.0.0.1:80"],
    [tun({ remoteHost: undefined }), "127.0.0.1:8080 -> :80"],
    [tun({ kind: "remote", remoteHost: undefined, localHost: undefined, localPort: 3000, remotePort: 9000 }), "server localhost:9000 -> 127.0.0.1:3000"],
    [tun({ kind: "dynamic", localPort: 1080 }), "SOCKS 127.0.0.1:1080"],
  ])("saved tunnel %#", (t, want) => expect(describeSavedTunnel(t)).toBe(want));

  it.each([
    ["  The SSH connection closed \n", 255, "The SSH connection closed"],
    ["", 255, "ssh exited with code 255"],
    [" ", null, "ssh exited"],
    [null, 0, "ssh exited with code 0"],
  ])("exit reason of %j / %j", (message, code, want) => expect(exitReason(message, code)).toBe(want));

  it("names the stopped forward in its notice", () =>
    expect(stoppedNotice(fwd({}), "", null)).toBe("Tunnel 127.0.0.1:8080 -> db:5432 stopped: ssh exited"));

  it("makes tunnel ids from a UUID, or from the time without one", () => {
    expect(newTunnelId(() => "0123abcd-ef01-4567-89ab-cdef01234567")).toBe("tun-0123abcd");
    expect(newTunnelId(null, () => 36 ** 3)).toBe("tun-1000");
    expect(newTunnelId()).toMatch(/^tun-[0-9a-f]{8}$/);
  });
});

describe("checkForm", () => {
  const base: FormValues = {
    sessionId: "s1",
    kind: "local",
    localPort: "8080",
    remoteHost: " 127.0.0.1 ",
    remotePort: "80",
    serverPort: "8080",
    targetHost: "127.0.0.1",
    targetPort: "3000",
    socksPort: "1080",
  };
  const running = [fwd({ localPort: 9000 }), fwd({ kind: "remote", sessionId: "s2", remotePort: 7000, localPort: 1 })];
  it.each<[Partial<FormValues>, unknown]>([
    [{ sessionId: null, localPort: "x" }, { field: "pf-session", message: "Choose an SSH session." }],
    [{ localPort: "0" }, { field: "pf-local-port", message: "Use a port from 1 to 65535." }],
    [{ localPort: "+80" }, { field: "pf-local-port", message: "Use a port from 1 to 65535." }],
    [{ localPort: "9000", remotePort: "x" }, { field: "pf-local-port", message: "Local port 9000 is already used by another tunnel." }],
    [{ remotePort: "65536", remoteHost: "-x" }, { field: "pf-remote-port", message: "Use a port from 1 to 65535." }],
    [{ remoteHost: "-oProxy" }, { field: "pf-remote-host", message: 'Use a hostname or IP address (letters, digits, ".", "-", "_", ":").' }],
    [{ remoteHost: "a b" }, { field: "pf-remote-host", message: 'Use a hostname or IP address (letters, digits, ".", "-", "_", ":").' }],
    [{ kind: "dynamic", socksPort: "9000" }, { field: "pf-socks-port", message: "Local port 9000 is already used by another tunnel." }],
    [{ kind: "dynamic", socksPort: "1" }, { start: { kind: "dynamic", localPort: 1 } }],
    [{ kind: "remote", serverPort: "" }, { field: "pf-server-port", message: "Use a port from 1 to 65535." }],
    [{ kind: "remote", targetPort: "70000" }, { field: "pf-target-port", message: "Use a port from 1 to 65535." }],
    [{ kind: "remote", targetHost: "" }, { field: "pf-target-host", message: 'Use a hostname or IP address (letters, digits, ".", "-", "_", ":").' }],
    [{ kind: "remote", sessionId: "s2", serverPort: "7000" }, { field: "pf-server-port", message: "Server port 7000 is already forwarded on this session." }],
    [{ kind: "remote", serverPort: "7000", localPort: "9000" }, { start: { kind: "remote", remotePort: 7000, remoteHost: "localhost", localHost: "127.0.0.1", localPort: 3000 } }],
    [{}, { start: { kind: "local", localPort: 8080, remoteHost: "127.0.0.1", remotePort: 80 } }],
  ])("%j", (change, want) => {
    const got = checkForm({ ...base, ...change }, running);
    const { ok: _ok, sessionId: _s, ...rest } = got as { ok: boolean; sessionId?: string };
    expect(rest).toEqual(want);
  });
});

describe("hostTunnelProblems", () => {
  it.each<[SavedTunnel[], string[]]>([
    [[tun({}), tun({ kind: "dynamic", localPort: 1080 })], []],
    [[tun({ localPort: 0 })], ["Tunnel 1: Use a local port from 1 to 65535."]],
    [[tun({ kind: "remote", localPort: 0, remotePort: 0 })], ["Tunnel 1: Use a port from 1 to 65535 on this side."]],
    [[tun({ remoteHost: "", remotePort: 0 })], ["Tunnel 1: Enter the destination host."]],
    [[tun({ remoteHost: "a b" })], ["Tunnel 1: Enter the destination host."]],
    [[tun({ remotePort: 0 })], ["Tunnel 1: Use a destination port from 1 to 65535."]],
    [[tun({ kind: "remote", remotePort: 70000 })], ["Tunnel 1: Use a server port from 1 to 65535."]],
    [[tun({ kind: "remote", remotePort: 9000, localHost: "a;b" })], ["Tunnel 1: Enter a valid host on this side."]],
    [
      [tun({}), tun({ kind: "remote", localPort: 8080, remotePort: 9000 }), tun({ kind: "dynamic" }), tun({ localPort: 0 })],
      ["Tunnel 3: local port 8080 is used by another tunnel of this host.", "Tunnel 4: Use a local port from 1 to 65535."],
    ],
  ])("%#", (tunnels, want) => expect(hostTunnelProblems(tunnels)).toEqual(want));
});

describe("sessions of a host", () => {
  const s = (id: string, o: Record<string, unknown> = {}) => ({ id, hostId: "h", host: "web", status: "connected", name: id, username: "u", ...o });
  it.each([
    [s("a"), true],
    [s("a", { host: " localhost ", username: "" }), false],
    [s("a", { host: "127.0.0.1", username: "" }), false],
    [s("a", { host: "", username: "" }), false],
    [s("a", { host: "localhost", hostId: "local-terminal", username: "local" }), false],
    // A user on this computer's address is an SSH server there (a forwarded port, a container).
    [s("a", { host: "127.0.0.1" }), true],
    [s("a", { protocol: "telnet" }), false],
    [s("a", { isLocalFolder: true }), false],
    [s("a", { host: "127.0.0.2" }), true],
  ])("remote SSH %#", (session, want) => expect(isRemoteSshSession(session)).toBe(want));

  it("lists the connected SSH sessions of the host, the active one first, leaving one out", () => {
    const sessions = {
      a: s("a"),
      b: s("b", { status: "reconnecting" }),
      c: s("c", { hostId: "other" }),
      d: s("d"),
      e: s("e", { host: "localhost", username: "" }),
      f: s("f"),
    };
    const ids = (active: string | null, except?: string) => connectedSessionsOfHost(sessions, active, "h", except).map((x) => x.id);
    expect(ids(null)).toEqual(["a", "d", "f"]);
    expect(ids("f")).toEqual(["f", "a", "d"]);
    expect(ids("f", "f")).toEqual(["a", "d"]);
    expect(ids("c", "a")).toEqual(["d", "f"]);
  });

  it("labels sessions as their tabs do, numbering those that share a name", () => {
    const hosts: Record<string, string> = { hw: "web", hd: "db" };
    const sessions = [
      { id: "a", hostId: "hw", name: "u@h1", username: "u", host: "h1" },
      { id: "b", hostId: "hd", name: "u@h2", username: "u", host: "h2" },
      { id: "c", hostId: "hw", name: "u@h1", username: "u", host: "h1" },
      { id: "d", hostId: "hw", customName: " prod ", name: "u@h1", username: "u", host: "h1" },
      { id: "e", hostId: "quick-1", name: "u@h3", username: "u", host: "h3" },
    ];
    expect([...sessionChoiceLabels(sessions, (id) => hosts[id])]).toEqual([
      ["a", "web (1)"],
      ["b", "db"],
      ["c", "web (2)"],
      ["d", "prod"],
      ["e", "u@h3"],
    ]);
  });

  it.each([
    [["a", "b"], "b", "a", "b"],
    [["a", "b"], "gone", "b", "b"],
    [["a", "b"], null, "local", "a"],
    [[], "a", "a", null],
  ])("preselects from %j (last %j, active %j)", (choices, last, active, want) => expect(preselectSession(choices, last, active)).toBe(want));
});

describe("the tunnel editor's values", () => {
  it.each([
    ["8080", 8080],
    ["80a8", 808],
    ["", 0],
    ["abc", 0],
    ["1234567", 12345],
  ])("port text %j", (text, want) => expect(editorPort(text)).toBe(want));
  it("shows 0 as empty", () => expect([editorPortText(0), editorPortText(22)]).toEqual(["", "22"]));

  it("gives copied tunnels ids of their own", () => {
    let n = 0;
    const copy = tunnelsWithNewIds([tun({ id: "tun-1" }), tun({ id: "tun-2", name: "db" })], () => `tun-new${++n}`);
    expect(copy?.map((t) => [t.id, t.name])).toEqual([["tun-new1", undefined], ["tun-new2", "db"]]);
    expect(tunnelsWithNewIds([])).toBeUndefined();
  });

  it.each([
    [fwd({ kind: "dynamic", localPort: 1080 }), "127.0.0.1:1080", "SOCKS5 via server"],
    [fwd({ kind: "remote", remoteHost: "", remotePort: 9000, localHost: "", localPort: 3000 }), "server localhost:9000", "127.0.0.1:3000"],
    [fwd({}), "127.0.0.1:8080", "db:5432"],
  ])("route %#", (f, from, to) => expect(forwardRoute(f)).toEqual({ from, to }));
});
