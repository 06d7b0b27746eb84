import { describe, expect, it } from "vitest";
import { detectLinks, folderToShow, isHostName, isValidIpv6, pingCommand, resolveLocalPath, resolvePosixPath, LINE_LIMIT } from "./detect";

const pick = (line: string, windows = false) =>
  detectLinks(line, windows).map(({ kind, text, path, line: l, col, host, port, user }) =>
    Object.fromEntries(Object.entries({ kind, text, path, line: l, col, host, port, user }).filter(([, v]) => v !== undefined)),
  );

describe("link detection", () => {
  it.each([
    ["see src/app/main.rs:42:7 now", [{ kind: "path", text: "src/app/main.rs:42:7", path: "src/app/main.rs", line: 42, col: 7 }]],
    ["main.rs", []],
    ["main.rs:10", [{ kind: "path", text: "main.rs:10", path: "main.rs", line: 10 }]],
    ["./run", [{ kind: "path", text: "./run", path: "./run" }]],
    ["open /etc/hosts.", [{ kind: "path", text: "/etc/hosts", path: "/etc/hosts" }]],
    ["cd ~/ now", []],
    ["x /tmp/a.log:0 y", [{ kind: "path", text: "/tmp/a.log", path: "/tmp/a.log" }]],
    ['  File "/app/x.py", line 12, in f', [{ kind: "path", text: "/app/x.py", path: "/app/x.py", line: 12 }]],
    ["v1.2.3.4 and version 10.0.0.1", []],
    ["10.0.0.1:99999", [{ kind: "ip", text: "10.0.0.1", host: "10.0.0.1" }]],
    ["deploy@10.0.0.5:2222", [{ kind: "ip", text: "deploy@10.0.0.5:2222", host: "10.0.0.5", port: 2222, user: "deploy" }]],
    ["256.1.1.1 01.2.3.4", []],
    ["server.internal and db.prod.lan", [{ kind: "host", text: "server.internal", host: "server.internal" }, { kind: "host", text: "db.prod.lan", host: "db.prod.lan" }]],
    ["archive.tar.gz com.example.app", []],
    ["[fe80::1%eth0]:22", [{ kind: "ip", text: "[fe80::1%eth0]:22", host: "fe80::1%eth0", port: 22 }]],
    ["addr 2001:db8::1 up", [{ kind: "ip", text: "2001:db8::1", host: "2001:db8::1" }]],
    ["at 12:30:45", []],
    ["get https://10.0.0.1/x/main.rs:3 ok", []],
    ["C:\\Users\\me\\a.txt", []],
  ])("%s", (line, want) => {
    expect(pick(line)).toEqual(want);
  });

  it("finds Windows paths only when asked", () => {
    expect(pick("C:\\Users\\me\\a.txt:3", true)).toEqual([{ kind: "path", text: "C:\\Users\\me\\a.txt:3", path: "C:\\Users\\me\\a.txt", line: 3 }]);
  });

  it("gives no links on a line over the limit", () => {
    const pad = (n: number) => "/etc/hosts " + "x".repeat(n - 11);
    expect(detectLinks(pad(LINE_LIMIT))).toHaveLength(1);
    expect(detectLinks(pad(LINE_LIMIT + 1))).toEqual([]);
  });

  it("orders links by position", () => {
    expect(detectLinks("db.prod.lan /var/log 10.1.1.1").map((l) => l.index)).toEqual([0, 12, 21]);
  });
});

describe("validators", () => {
  it.each([
    ["::1", true],
    ["1:2:3:4:5:6:7:8", true],
    ["1:2:3:4:5:6:7", false],
    ["1::2::3", false],
    ["::ffff:10.0.0.1", true],
    ["::ffff:10.0.0.300", false],
    ["12345::1", false],
    ["fe80::1%eth0", true],
  ])("IPv6 %s", (s, ok) => expect(isValidIpv6(s)).toBe(ok));

  it.each([
    ["a.example", true],
    ["-a.example", false],
    ["a.b.c", false],
    ["io.github.test", false],
    ["host.log.lan", false],
  ])("host name %s", (s, ok) => expect(isHostName(s)).toBe(ok));
});

describe("path resolution", () => {
  it.each([
    ["logs/app.log", "/srv/app/", "/srv/app/logs/app.log"],
    ["../x/./y/", "/srv/app", "/srv/x/y/"],
    ["../../..", "/a", "/"],
    ["~/a/../b", null, "~/b"],
    ["../..", "~/a", "~"],
    ["a.txt", "relative/base", null],
    ["a.txt", null, null],
    ["/abs", null, "/abs"],
  ])("posix %s against %s", (path, base, want) => expect(resolvePosixPath(path, base)).toBe(want));

  it.each([
    ["a.txt", "/home/me/", "/home/me/a.txt"],
    ["~/a", "/x", "~/a"],
    ["C:\\a", "/x", "C:\\a"],
    ["a.txt", null, "a.txt"],
  ])("local %s against %s", (path, base, want) => expect(resolveLocalPath(path, base)).toBe(want));

  it.each([
    ["/srv/logs/", "/srv/logs"],
    ["/", "/"],
    ["/srv/a.log", "/srv"],
    ["/a.log", "/"],
    ["a.log", "a.log"],
  ])("folder shown for %s", (path, want) => expect(folderToShow(path)).toBe(want));

  it("types ping -6 for IPv6", () => {
    expect(pingCommand(detectLinks("2001:db8::1")[0])).toBe("ping -6 2001:db8::1");
    expect(pingCommand(detectLinks("deploy@127.0.0.9:2222")[0])).toBe("ping 127.0.0.9");
  });
});
