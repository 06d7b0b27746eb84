import { describe, expect, it } from "vitest";
import { formatTarget, formatTargetShort, looksLikeAddress, parseAddress } from "./address";

const ok = (host: string, port = 22, portGiven = false, username?: string) => ({
  ok: true,
  target: { ...(username !== undefined ? { username } : {}), host, port, portGiven },
});
const no = (reason: string) => ({ ok: false, reason });

describe("parseAddress", () => {
  const user64 = "u".repeat(64);
  const user65 = "u".repeat(65);
  const label63 = "a".repeat(63);
  it.each([
    ["", no("Enter a host, for example user@server.example:22")],
    ["   ", no("Enter a host, for example user@server.example:22")],
    [null, no("Enter a host, for example user@server.example:22")],
    ["a".repeat(301), no("That address is too long")],
    ["a".repeat(300), no("“" + "a".repeat(300) + "” isn’t a valid host name or IP address")],
    ["user@ho st", no("Addresses can’t contain spaces")],
    ["user@host\tx", no("Addresses can’t contain spaces")],
    ["user@host\u00a0x", no("Addresses can’t contain spaces")],
    ["  bob@Example.COM  ", ok("example.com", 22, false, "bob")],
    ["ssh://Bob@EXAMPLE.com:2222/", ok("example.com", 2222, true, "Bob")],
    ["SSH://example.com", ok("example.com")],
    ["ssh://bob@example.com/path", no("Only ssh://user@host:port links are supported")],
    ["ssh://bob@example.com?x", no("Only ssh://user@host:port links are supported")],
    ["ssh://bob@example.com#f", no("Only ssh://user@host:port links are supported")],
    ["ssh://bob@example.com;x", no("Only ssh://user@host:port links are supported")],
    ["ssh://bob@exa%6dple.com", no("Only ssh://user@host:port links are supported")],
    ["https://example.com", no("Only ssh:// links are supported")],
    ["-oProxyCommand=x", no("A host can’t start with “-”")],
    ["ssh://-oProxyCommand=x", no("A host can’t start with “-”")],
    ["bob@-host", no("A host can’t start with “-”")],
    [user64 + "@h.example", ok("h.example", 22, false, user64)],
    [user65 + "@h.example", no("“" + user65 + "” isn’t a valid user name")],
    [user64 + "$@h.example", ok("h.example", 22, false, user64 + "$")],
    ["@host.example", no("Enter a user name before “@”")],
    ["a@b@host.example", no("“a@b” isn’t a valid user name")],
    ["-bob@host", no("A host can’t start with “-”")],
    ["[::1]:2222", ok("::1", 2222, true)],
    ["[::1]", ok("::1")],
    ["::1", ok("::1")],
    ["[::1", no("Close the IPv6 address with “]”")],
    ["[::1]2222", no("Put the port after the address, as [address]:port")],
    ["[fe80::1%eth0]:22", no("“fe80::1%eth0” isn’t a valid IPv6 address")],
    ["fe80::1%eth0", no("“fe80::1%eth0” isn’t a valid address")],
    ["[::ffff:10.0.0.1]", ok("::ffff:10.0.0.1")],
    ["1:2:3:4:5:6:7:8", ok("1:2:3:4:5:6:7:8")],
    ["1:2:3:4:5:6:7", no("“1:2:3:4:5:6:7” isn’t a valid address")],
    ["1::2::3", no("“1::2::3” isn’t a valid address")],
    ["10.0.0", no("“10.0.0” isn’t a valid host name or IP address")],
    ["10.0.0.256", no("“10.0.0.256” isn’t a valid host name or IP address")],
    ["10.0.0.01", no("“10.0.0.01” isn’t a valid host name or IP address")],
    ["10.0.0.1", ok("10.0.0.1")],
    [label63 + ".example", ok(label63 + ".example")],
    [label63 + "a.example", no("“" + label63 + "a.example” isn’t a valid host name or IP address")],
    ["bad-.example", no("“bad-.example” isn’t a valid host name or IP address")],
    ["my_host.example", ok("my_host.example")],
    ["host.example.", ok("host.example.")],
    ["host:", no("Use a port from 1 to 65535")],
    ["host:0", no("Use a port from 1 to 65535")],
    ["host:65536", no("Use a port from 1 to 65535")],
    ["host:22a", no("Use a port from 1 to 65535")],
    ["host:00022", ok("host", 22, true)],
    ["host:65535", ok("host", 65535, true)],
    [":22", no("Enter a host name or IP address")],
    ["LOCALHOST", no("localhost opens a local shell in Quenvel. Use New local terminal instead")],
    ["127.0.0.1:2222", no("localhost opens a local shell in Quenvel. Use New local terminal instead")],
    // A user makes it an SSH server on this computer's address.
    ["me@127.0.0.1:2222", ok("127.0.0.1", 2222, true, "me")],
    ["ssh://me@localhost", ok("localhost", 22, false, "me")],
  ])("%s", (input, expected) => {
    expect(parseAddress(input as string | null)).toEqual(expected);
  });
});

describe("looksLikeAddress", () => {
  it.each([
    ["myalias", false],
    ["myalias:22", true],
    ["me@myalias", true],
    ["ssh://myalias", true],
    ["host.example", true],
    ["::1", true],
    ["not an address", false],
  ])("%s → %s", (text, expected) => expect(looksLikeAddress(text)).toBe(expected));
});

describe("formatTarget and formatTargetShort", () => {
  it.each([
    [{ host: "::1", port: 22 }, "[::1]:22", "::1"],
    [{ host: "::1", port: 2222 }, "[::1]:2222", "[::1]:2222"],
    [{ username: "bob", host: "h.example", port: 22 }, "bob@h.example:22", "bob@h.example"],
    [{ username: "bob", host: "h.example", port: 2200 }, "bob@h.example:2200", "bob@h.example:2200"],
  ])("%o", (target, full, short) => {
    expect(formatTarget(target)).toBe(full);
    expect(formatTargetShort(target)).toBe(short);
  });
});
