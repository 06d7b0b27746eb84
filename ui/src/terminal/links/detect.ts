// Things in terminal output a user may want to act on: file paths (with line and column),
// IPv4 and IPv6 addresses and host names (with user and port). Web addresses belong to the
// widget's web-links add-on; they are only reserved here so nothing else overlaps them.

export interface DetectedLink {
  kind: "path" | "ip" | "host";
  text: string;
  index: number;
  path?: string;
  line?: number;
  col?: number;
  host?: string;
  port?: number;
  user?: string;
}

export const LINE_LIMIT = 4_000;

const KNOWN_TLDS = new Set(
  (
    "com net org edu gov mil int io dev app cloud ai co me info biz xyz tech online site host network systems website space store blog " +
    "page link live pro club agency digital email solutions services software internal local lan home arpa localdomain corp intranet " +
    "private example test au nz uk us ca de fr nl be ch at se no fi dk ie it es pt jp cn kr in br mx ar cl za ru ua cz sk hu ro bg gr " +
    "tr il sg hk tw vn th my id ph eu cc tv ws gg fm is lt lv ee si hr lu li mt cy ae sa qa"
  ).split(" "),
);

const FILE_EXTENSIONS = new Set(
  (
    "gz xz bz2 zst tar tgz zip 7z rar txt log conf cfg ini json yaml yml toml xml html htm css js mjs cjs ts tsx jsx md rst sh bash " +
    "zsh fish ps1 py rb php pl go rs java kt c h cc cpp hpp o a so dll exe bin img iso deb rpm apk pem crt key pub csr der p12 pfx " +
    "csv tsv sql db sqlite bak tmp swp lock pid sock service socket timer mount target png jpg jpeg gif svg webp ico pdf mp3 mp4 mov " +
    "wav env map min"
  ).split(" "),
);

// Reversed package names (com.example.app) are not hosts.
const NOT_FIRST_LABELS = new Set(["com", "org", "net", "io", "edu", "gov"]);

const VERSION_WORD = /(?:version|ver|release|build|rev|revision|firmware|v)\s*[:=]?\s*$/i;
const VERSION_LOOKBACK = 14;

export function isValidIpv4(s: string): boolean {
  const parts = s.split(".");
  return parts.length === 4 && parts.every((p) => p === "0" || /^[1-9]\d{0,2}$/.test(p)) && parts.every((p) => Number(p) <= 255);
}

export function isValidIpv6(s: string): boolean {
  const addr = s.replace(/%[\w.-]+$/, "");
  if (!/^[0-9A-Fa-f:.]*$/.test(addr) || !addr.includes(":")) return false;
  let groupsText = addr;
  let extra = 0;
  const v4 = /:(\d+\.\d+\.\d+\.\d+)$/.exec(addr);
  if (v4) {
    if (!isValidIpv4(v4[1])) return false;
    groupsText = addr.slice(0, v4.index + 1) + "0";
    extra = 1;
  }
  if (groupsText.includes(".")) return false;
  const doubles = groupsText.split("::").length - 1;
  if (doubles > 1) return false;
  if (doubles === 1) {
    const [a, b] = groupsText.split("::");
    const groups = [...(a ? a.split(":") : []), ...(b ? b.split(":") : [])];
    return groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g)) && groups.length + extra < 8;
  }
  const groups = groupsText.split(":");
  return groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g)) && groups.length + extra === 8;
}

export function isValidPort(s: string): boolean {
  return /^\d{1,5}$/.test(s) && Number(s) >= 1 && Number(s) <= 65535;
}

const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

export function isHostName(s: string): boolean {
  if (s.length > 253) return false;
  const labels = s.split(".");
  if (labels.length < 2) return false;
  const last = labels[labels.length - 1];
  if (!/^[A-Za-z]{2,63}$/.test(last) || !KNOWN_TLDS.has(last.toLowerCase())) return false;
  if (!labels.slice(0, -1).every((l) => LABEL.test(l))) return false;
  if (NOT_FIRST_LABELS.has(labels[0].toLowerCase())) return false;
  return labels.slice(1, -1).every((l) => !FILE_EXTENSIONS.has(l.toLowerCase()));
}

const WEB_ADDRESS = /[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s'"<>]*/g;

const PATH_START = String.raw`(?<=^|[\s'"\x60(\[{<=])`;
const POSITION = String.raw`(?::(\d{1,7})(?::(\d{1,5}))?)?`;
const SEG = String.raw`[A-Za-z0-9_.@%+~-]+`;
const ABSOLUTE_PATH = new RegExp(PATH_START + String.raw`(~?\/(?:${SEG}(?:\/${SEG})*\/?)?)` + POSITION, "g");
const WINDOWS_PATH = new RegExp(PATH_START + String.raw`([A-Za-z]:\\(?:[^\s\\/:*?"<>|]+(?:\\[^\s\\/:*?"<>|]+)*\\?)?)` + POSITION, "g");
const RELATIVE_PATH = new RegExp(
  PATH_START + String.raw`((?:\.\.?\/)?[A-Za-z0-9_.@%+-][A-Za-z0-9_.@%+~-]*(?:\/${SEG})*\/?)` + POSITION,
  "g",
);

const USER = String.raw`(?:([A-Za-z_][A-Za-z0-9_.-]{0,31})@)?`;
const PORT = String.raw`(?::(\d{1,5}))?`;
const BRACKETED_IPV6 = new RegExp(String.raw`(?<![\w.:@\/-])${USER}\[([0-9A-Fa-f:.]+(?:%[\w.-]+)?)\]${PORT}(?![\w-])`, "g");
const IPV4 = new RegExp(String.raw`(?<![\w.:@\/-])${USER}(\d{1,3}(?:\.\d{1,3}){3})${PORT}(?![\w-]|\.\d)`, "g");
const BARE_IPV6 = new RegExp(
  String.raw`(?<![\w:.@\/-])((?:[0-9A-Fa-f]{0,4}:){2,7}(?:[0-9A-Fa-f]{1,4}|\d{1,3}(?:\.\d{1,3}){3})?(?:%[\w.-]+)?)(?![\w:.])`,
  "g",
);
const HOST_NAME = new RegExp(
  String.raw`(?<![\w.:@\/\\-])${USER}((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63})${PORT}(?![\w-]|\.\w|\/)`,
  "g",
);

const TRAILING = /[.,;:)\]}'"]+$/;
const TRACEBACK_LINE = /^", line (\d{1,7})/;
const EXTENSION_END = /\.[A-Za-z][A-Za-z0-9]{0,9}$/;

type Span = [number, number];

class Reserved {
  private spans: Span[] = [];
  overlaps(a: number, b: number): boolean {
    return this.spans.some(([s, e]) => a < e && s < b);
  }
  add(a: number, b: number): void {
    this.spans.push([a, b]);
  }
}

const positive = (s: string | undefined): number | undefined => {
  const n = s === undefined ? 0 : Number(s);
  return n >= 1 ? n : undefined;
};

function pathLink(line: string, m: RegExpExecArray, relative: boolean): DetectedLink | null {
  const written = m[1];
  let path = written;
  let lineNo = positive(m[2]);
  const col = lineNo === undefined ? undefined : positive(m[3]);
  if (m[2] === undefined) path = path.replace(TRAILING, "");
  if (path.length < 2 || path === "~/" || !/[A-Za-z0-9]/.test(path)) return null;
  if (relative && !/^\.\.?\//.test(path)) {
    if (!EXTENSION_END.test(path) || !(path.includes("/") || lineNo !== undefined)) return null;
    if (/^\d/.test(path)) return null;
    if (!path.includes("/") && (path.includes("@") || isHostName(path) || isValidIpv4(path))) return null;
  }
  if (m[2] === undefined) {
    const before = line[m.index - 1];
    const after = TRACEBACK_LINE.exec(line.slice(m.index + path.length));
    if ((before === '"' || before === "'") && after) lineNo = positive(after[1]);
  }
  let text = path;
  if (m[2] !== undefined && positive(m[2]) !== undefined) {
    text += ":" + m[2];
    if (col !== undefined) text += ":" + m[3];
  }
  return { kind: "path", text, index: m.index, path, ...(lineNo ? { line: lineNo } : {}), ...(col ? { col } : {}) };
}

// An address or host with its optional user and port; an invalid port is left out of the link.
function addressLink(kind: "ip" | "host", m: RegExpExecArray, host: string, hostEnd: number): DetectedLink {
  const port = m[3] !== undefined && isValidPort(m[3]) ? Number(m[3]) : undefined;
  const end = port !== undefined ? m.index + m[0].length : hostEnd;
  return {
    kind,
    text: m[0].slice(0, end - m.index),
    index: m.index,
    host,
    ...(port !== undefined ? { port } : {}),
    ...(m[1] ? { user: m[1] } : {}),
  };
}

function scan(line: string, re: RegExp, reserved: Reserved, out: DetectedLink[], accept: (m: RegExpExecArray) => DetectedLink | null) {
  re.lastIndex = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m[0].length === 0) {
      re.lastIndex++;
      continue;
    }
    const link = accept(m);
    if (!link || reserved.overlaps(link.index, link.index + link.text.length)) continue;
    reserved.add(link.index, link.index + link.text.length);
    out.push(link);
  }
}

// The end of the address part of a match (user, then the address, with brackets when given).
function hostEndOf(m: RegExpExecArray, bracketed: boolean): number {
  return m.index + (m[1] ? m[1].length + 1 : 0) + m[2].length + (bracketed ? 2 : 0);
}

export function detectLinks(line: string, windows = false): DetectedLink[] {
  if (line.length > LINE_LIMIT) return [];
  const reserved = new Reserved();
  WEB_ADDRESS.lastIndex = 0;
  for (let m = WEB_ADDRESS.exec(line); m; m = WEB_ADDRESS.exec(line)) reserved.add(m.index, m.index + m[0].length);
  const out: DetectedLink[] = [];
  scan(line, ABSOLUTE_PATH, reserved, out, (m) => pathLink(line, m, false));
  if (windows) scan(line, WINDOWS_PATH, reserved, out, (m) => pathLink(line, m, false));
  scan(line, RELATIVE_PATH, reserved, out, (m) => pathLink(line, m, true));
  scan(line, BRACKETED_IPV6, reserved, out, (m) => (isValidIpv6(m[2]) ? addressLink("ip", m, m[2], hostEndOf(m, true)) : null));
  scan(line, IPV4, reserved, out, (m) => {
    if (!isValidIpv4(m[2])) return null;
    if (VERSION_WORD.test(line.slice(Math.max(0, m.index - VERSION_LOOKBACK), m.index))) return null;
    return addressLink("ip", m, m[2], hostEndOf(m, false));
  });
  scan(line, BARE_IPV6, reserved, out, (m) =>
    isValidIpv6(m[1]) && /[0-9A-Fa-f]/.test(m[1]) ? { kind: "ip", text: m[0], index: m.index, host: m[1] } : null,
  );
  scan(line, HOST_NAME, reserved, out, (m) => (isHostName(m[2]) ? addressLink("host", m, m[2], hostEndOf(m, false)) : null));
  return out.sort((a, b) => a.index - b.index);
}

export const isIpv6Link = (l: DetectedLink): boolean => l.kind === "ip" && (l.host ?? "").includes(":");

// POSIX resolution against a base folder; null when a relative path has no usable base.
export function resolvePosixPath(path: string, base: string | null | undefined): string | null {
  let full: string;
  if (path.startsWith("/") || path === "~" || path.startsWith("~/")) full = path;
  else if (base && (base.startsWith("/") || base === "~" || base.startsWith("~/"))) full = base.replace(/\/+$/, "") + "/" + path;
  else return null;
  const home = full === "~" || full.startsWith("~/");
  const segs: string[] = [];
  for (const s of (home ? full.slice(1) : full).split("/")) {
    if (s === "" || s === ".") continue;
    if (s === "..") segs.pop();
    else segs.push(s);
  }
  const slash = path.endsWith("/") && segs.length > 0 ? "/" : "";
  if (home) return segs.length ? "~/" + segs.join("/") + slash : "~";
  return "/" + segs.join("/") + slash;
}

// A local session: relative paths join the base as written.
export function resolveLocalPath(path: string, base: string | null | undefined): string {
  if (!base || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("/") || path.startsWith("~")) return path;
  return base.replace(/[\\/]+$/, "") + "/" + path;
}

export function parentFolder(path: string): string {
  const i = path.lastIndexOf("/");
  if (i < 0) return path;
  return i === 0 ? "/" : path.slice(0, i);
}

// The folder the Files panel opens for a path: the folder itself, or a file's parent.
export function folderToShow(path: string): string {
  if (path.endsWith("/")) return path.replace(/\/+$/, "") || "/";
  return parentFolder(path);
}

export function pingCommand(link: DetectedLink): string {
  return (isIpv6Link(link) ? "ping -6 " : "ping ") + (link.host ?? "");
}
