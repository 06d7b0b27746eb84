// The one address syntax of the page: user@host, user@host:port, [IPv6]:port and
// ssh://user@host:port, with port 22 when none is given and the host lower-cased.

export const MAX_ADDRESS_LENGTH = 300;
export const MAX_HOST_NAME_LENGTH = 253;
export const MAX_LABEL_LENGTH = 63;
export const DEFAULT_SSH_PORT = 22;
export const SAMPLE_ADDRESS = "user@server.example:22";

export interface AddressTarget {
  username?: string;
  host: string;
  port: number;
  portGiven: boolean;
}

export type ParseResult = { ok: true; target: AddressTarget } | { ok: false; reason: string };

const fail = (reason: string): ParseResult => ({ ok: false, reason });

// White space in the Unicode sense (including the no-break space) and the C0 controls and DEL.
const SPACE_OR_CONTROL = /[\s\u0000-\u001f\u007f]/u;
const SCHEME_PREFIX = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const USER_NAME = /^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,63}\$?$/;
const LABEL = /^[A-Za-z0-9][A-Za-z0-9_-]*$/;
const PORT = /^[0-9]{1,5}$/;

export function isValidIPv4(text: string): boolean {
  const parts = text.split(".");
  if (parts.length !== 4) return false;
  return parts.every((p) => /^[0-9]{1,3}$/.test(p) && Number(p) <= 255 && (p === "0" || !p.startsWith("0")));
}

export function isValidIPv6(text: string): boolean {
  if (!/^[0-9A-Fa-f:.]+$/.test(text) || !text.includes(":")) return false;
  const halves = text.split("::");
  if (halves.length > 2) return false;
  const groupsOf = (side: string) => (side === "" ? [] : side.split(":"));
  const groups = halves.flatMap(groupsOf);
  let count = 0;
  for (let i = 0; i < groups.length; i++) {
    const g = groups[i];
    if (i === groups.length - 1 && g.includes(".")) {
      if (!isValidIPv4(g)) return false;
      count += 2;
    } else {
      if (!/^[0-9A-Fa-f]{1,4}$/.test(g)) return false;
      count += 1;
    }
  }
  return halves.length === 2 ? count < 8 : count === 8;
}

export function isValidHostName(host: string): boolean {
  const name = host.endsWith(".") ? host.slice(0, -1) : host;
  if (name.length < 1 || name.length > MAX_HOST_NAME_LENGTH) return false;
  const labels = name.split(".");
  const ok = labels.every((l) => l.length >= 1 && l.length <= MAX_LABEL_LENGTH && LABEL.test(l) && !l.endsWith("-"));
  if (!ok) return false;
  if (labels.every((l) => /^[0-9]+$/.test(l))) return isValidIPv4(name);
  return true;
}

export function parseAddress(input: string | null | undefined): ParseResult {
  let text = (input ?? "").trim();
  if (text === "") return fail("Enter a host, for example " + SAMPLE_ADDRESS);
  if (text.length > MAX_ADDRESS_LENGTH) return fail("That address is too long");
  if (SPACE_OR_CONTROL.test(text)) return fail("Addresses can’t contain spaces");

  if (text.slice(0, 6).toLowerCase() === "ssh://") {
    text = text.slice(6);
    if (text.endsWith("/")) text = text.slice(0, -1);
    if (/[/?#;%]/.test(text)) return fail("Only ssh://user@host:port links are supported");
  } else if (SCHEME_PREFIX.test(text)) {
    return fail("Only ssh:// links are supported");
  }
  if (text.startsWith("-")) return fail("A host can’t start with “-”");

  let username: string | undefined;
  let hostPart = text;
  const at = text.lastIndexOf("@");
  if (at >= 0) {
    username = text.slice(0, at);
    hostPart = text.slice(at + 1);
    if (username === "") return fail("Enter a user name before “@”");
    if (!USER_NAME.test(username)) return fail("“" + username + "” isn’t a valid user name");
  }

  let host: string;
  let port: string | undefined;
  if (hostPart.startsWith("[")) {
    const close = hostPart.indexOf("]");
    if (close < 0) return fail("Close the IPv6 address with “]”");
    host = hostPart.slice(1, close);
    const rest = hostPart.slice(close + 1);
    if (rest !== "") {
      if (!rest.startsWith(":")) return fail("Put the port after the address, as [address]:port");
      port = rest.slice(1);
    }
    if (!isValidIPv6(host)) return fail("“" + host + "” isn’t a valid IPv6 address");
  } else if ((hostPart.match(/:/g) ?? []).length >= 2) {
    host = hostPart;
    if (!isValidIPv6(host)) return fail("“" + hostPart + "” isn’t a valid address");
  } else {
    const colon = hostPart.indexOf(":");
    host = colon < 0 ? hostPart : hostPart.slice(0, colon);
    if (colon >= 0) port = hostPart.slice(colon + 1);
    if (host === "") return fail("Enter a host name or IP address");
    if (host.startsWith("-")) return fail("A host can’t start with “-”");
    if (!isValidHostName(host)) return fail("“" + host + "” isn’t a valid host name or IP address");
  }

  let portNumber = DEFAULT_SSH_PORT;
  if (port !== undefined) {
    const value = PORT.test(port) ? Number(port) : NaN;
    if (!(value >= 1 && value <= 65535)) return fail("Use a port from 1 to 65535");
    portNumber = value;
  }

  host = host.toLowerCase();
  // With a user it is an SSH server on this computer's address (a forwarded port, a container).
  if ((host === "localhost" || host === "127.0.0.1") && username === undefined)
    return fail("localhost opens a local shell in Quenvel. Use New local terminal instead");

  const target: AddressTarget = { host, port: portNumber, portGiven: port !== undefined };
  if (username !== undefined) target.username = username;
  return { ok: true, target };
}

export function looksLikeAddress(input: string): boolean {
  const text = (input ?? "").trim();
  const parsed = parseAddress(text);
  if (!parsed.ok) return false;
  const t = parsed.target;
  return (
    t.username !== undefined ||
    t.portGiven ||
    text.slice(0, 6).toLowerCase() === "ssh://" ||
    t.host.includes(".") ||
    t.host.includes(":")
  );
}

type Writable = Pick<AddressTarget, "host" | "port"> & { username?: string };

export function formatTarget(target: Writable): string {
  const host = target.host.includes(":") ? "[" + target.host + "]" : target.host;
  return (target.username ? target.username + "@" : "") + host + ":" + target.port;
}

export function formatTargetShort(target: Writable): string {
  const user = target.username ? target.username + "@" : "";
  if (target.port === DEFAULT_SSH_PORT) return user + target.host;
  const host = target.host.includes(":") ? "[" + target.host + "]" : target.host;
  return user + host + ":" + target.port;
}
