// The command check of the AI guardrails: a command proposed by a model is marked "caution" or
// "danger" with reasons in plain words, and the user's own lists say what is always or never
// flagged. These are text rules over the command as written, so they work the same for sh,
// PowerShell and cmd.
import { normalizeShell, tokenizeShell } from "./shellTokens";

export type RiskLevel = "safe" | "caution" | "danger";

export interface RiskAssessment {
  level: RiskLevel;
  reasons: string[];
}

const LEVEL_ORDER: Record<RiskLevel, number> = { safe: 0, caution: 1, danger: 2 };

export function higherLevel(a: RiskLevel, b: RiskLevel): RiskLevel {
  return LEVEL_ORDER[a] >= LEVEL_ORDER[b] ? a : b;
}

// ---- command position ----

const START = String.raw`(?:^|[\n;&|({\x60]|\$\()[ \t]*`;
// A value never starts with "-", so a run of option words is read one way only.
const OPTION_WORD = String.raw`--?[A-Za-z][\w-]*(?:=[^\s;&|]*|[ \t]+[^\s;&|-][^\s;&|]*)?`;
const WRAPPER = String.raw`(?:(?:sudo|doas|nohup|time|exec|command|builtin)|env(?:[ \t]+[A-Za-z_]\w*=[^\s;&|]*)*)[ \t]+(?:${OPTION_WORD}[ \t]+)*`;
const LEADING_PATH = String.raw`(?:[^\s;&|]*\/)?`;
const PROGRAM_END = String.raw`(?=[\s;&|)]|$)`;

interface Invocation {
  program: string;
  args: string[];
}

function commandPosition(programs: string): string {
  return `${START}(?:${WRAPPER})*${LEADING_PATH}(${programs})${PROGRAM_END}`;
}

const invocationCache = new Map<string, RegExp>();

// Every place where one of the programs runs at command position, with its arguments: the
// text after it up to the next line break, ";", "&" or "|", split at white space.
function invocations(command: string, programs: string): Invocation[] {
  let re = invocationCache.get(programs);
  if (!re) {
    re = new RegExp(commandPosition(programs), "gi");
    invocationCache.set(programs, re);
  }
  re.lastIndex = 0;
  const found: Invocation[] = [];
  for (const m of command.matchAll(re)) {
    const rest = command.slice(m.index + m[0].length);
    const stop = rest.search(/[\n;&|]/);
    const args = (stop < 0 ? rest : rest.slice(0, stop)).split(/\s+/).filter(Boolean);
    found.push({ program: m[1].toLowerCase(), args });
  }
  return found;
}

// A short option letter is given when a word of "-" and a letter holds it among its letters.
function shortGiven(args: string[], letters: string): boolean {
  return args.some((a) => /^-[A-Za-z]/.test(a) && [...letters].some((l) => a.slice(1).includes(l)));
}

function longGiven(args: string[], ...names: string[]): boolean {
  return args.some((a) => names.includes(a.toLowerCase()));
}

// Whether, after any option words (each perhaps with a value word), the next word is one of `words`.
function afterOptions(args: string[], words: string[]): boolean {
  const want = new Set(words.map((w) => w.toLowerCase()));
  const seen = new Set<number>();
  const walk = (i: number): boolean => {
    if (i >= args.length || seen.has(i)) return false;
    seen.add(i);
    if (want.has(args[i].toLowerCase())) return true;
    return args[i].startsWith("-") && (walk(i + 1) || walk(i + 2));
  };
  return walk(0);
}

const DANGEROUS_BASE = ["/", "/*", "~", "~/", "~/*", "*", ".", "./", "./*", "$HOME", '"$HOME"'];
const SYSTEM_FOLDERS = ["/etc", "/usr", "/var", "/bin", "/boot", "/lib", "/lib64", "/opt", "/root", "/home", "/srv", "/sbin"];
const DANGEROUS_TARGETS = new Set([...DANGEROUS_BASE, ...SYSTEM_FOLDERS].flatMap((t) => [t, t + "/"]).map((t) => t.toLowerCase()));

function hasDangerousTarget(args: string[]): boolean {
  return args.some((a) => DANGEROUS_TARGETS.has(a.toLowerCase()));
}

// A whole word: not touching another word character or "-".
function word(alternatives: string): string {
  return String.raw`(?<![\w-])(?:${alternatives})(?![\w-])`;
}

const anywhere = (re: RegExp) => (c: string) => re.test(c);
const at = (programs: string, test: (i: Invocation) => boolean) => (c: string) => invocations(c, programs).some(test);
const recursive = (a: string[]) => shortGiven(a, "rR") || longGiven(a, "--recursive");

interface Rule {
  level: RiskLevel;
  reason: string;
  matches: (command: string) => boolean;
}

const DELETES_RECURSIVELY = "Deletes files recursively without asking";
const FOLDERS_RECURSIVELY = "Deletes folders recursively";
const SUDO_OPTIONS = String.raw`(?:sudo[ \t]+(?:${OPTION_WORD}[ \t]+)*)?`;

export const RISK_RULES: readonly Rule[] = [
  { level: "danger", reason: DELETES_RECURSIVELY, matches: at("rm", ({ args }) => recursive(args) && (shortGiven(args, "f") || longGiven(args, "--force"))) },
  { level: "danger", reason: "Deletes the system root, a system folder or your home folder", matches: at("rm", ({ args }) => hasDangerousTarget(args)) },
  { level: "caution", reason: FOLDERS_RECURSIVELY, matches: at("rm", ({ args }) => recursive(args)) },
  {
    level: "danger",
    reason: DELETES_RECURSIVELY,
    matches: (c) => [...c.matchAll(new RegExp(word("Remove-Item") + String.raw`([^\n;|]*)`, "gi"))].some((m) => new RegExp(word("-Recurse"), "i").test(m[1]) && new RegExp(word("-Force"), "i").test(m[1])),
  },
  { level: "danger", reason: "Writes directly to a disk device", matches: anywhere(new RegExp(word("dd") + String.raw`[^\n;|]*(?<![\w-])of=\/dev\/`, "i")) },
  { level: "caution", reason: "Copies raw data with dd", matches: at("dd", ({ args }) => (args[0] ?? "").includes("=")) },
  { level: "danger", reason: "Overwrites a disk device", matches: anywhere(/>[ \t]*\/dev\/(?:sd|hd|vd|xvd|nvme|mmcblk|disk)/i) },
  {
    level: "danger",
    reason: "Formats, wipes or repartitions a disk",
    matches: (c) =>
      invocations(c, String.raw`mkfs(?:\.[\w-]+)?|mke2fs|wipefs|fdisk|sfdisk|cfdisk|parted|sgdisk|gdisk|shred|blkdiscard`).length > 0 ||
      new RegExp(word("Format-Volume|Clear-Disk|Initialize-Disk|diskpart"), "i").test(c),
  },
  {
    level: "danger",
    reason: "Makes files writable by everyone",
    matches: at("chmod", ({ args }) => args.some((a) => /^[0-7]?777$/.test(a) || a.toLowerCase() === "a+rwx") && (shortGiven(args, "R") || longGiven(args, "--recursive") || hasDangerousTarget(args))),
  },
  { level: "caution", reason: "Changes permissions or ownership recursively", matches: at("chmod|chown|chgrp", ({ args }) => shortGiven(args, "R") || longGiven(args, "--recursive")) },
  {
    level: "danger",
    reason: "Deletes database data",
    matches: (c) =>
      /\bDROP\s+(?:TABLE|DATABASE|SCHEMA|INDEX|VIEW|USER|ROLE|COLLECTION)\b/i.test(c) ||
      /\bTRUNCATE\s+(?:TABLE\s+)?[`"\w]/i.test(c) ||
      /\bDELETE\s+FROM\s+[\w.`"[\]]+[ \t]*(?:;|["'`]|$)/im.test(c) ||
      new RegExp(word("dropdb|FLUSHALL|FLUSHDB") + "|" + String.raw`(?<![\w-])dropDatabase\(\)`, "i").test(c),
  },
  {
    level: "danger",
    reason: "Overwrites the remote git history",
    matches: at("git", ({ args }) => args[0]?.toLowerCase() === "push" && args.slice(1).some((a) => a.toLowerCase() === "--force" || a === "-f" || /^\+./.test(a) || /^-[a-z]*f[a-z]*$/.test(a))),
  },
  { level: "caution", reason: "Force-pushes to the remote", matches: at("git", ({ args }) => args[0]?.toLowerCase() === "push" && args.some((a) => a.toLowerCase().startsWith("--force-with-lease"))) },
  {
    level: "caution",
    reason: "Discards local git changes",
    matches: at("git", ({ args }) => {
      const sub = args[0]?.toLowerCase();
      if (sub === "reset") return longGiven(args, "--hard");
      if (sub === "clean") return shortGiven(args.slice(1), "f");
      if (sub === "checkout") return args.includes("--") && args.includes(".");
      if (sub === "branch") return shortGiven(args.slice(1), "D");
      return false;
    }),
  },
  {
    level: "danger",
    reason: "Runs a script downloaded from the internet",
    matches: (c) =>
      new RegExp(word("curl|wget|fetch|iwr|Invoke-WebRequest|irm|Invoke-RestMethod") + String.raw`[^\n;]*\|[ \t]*${SUDO_OPTIONS}${word("sh|bash|zsh|ksh|dash|fish")}`, "i").test(c) ||
      new RegExp(word("curl|wget") + String.raw`[^\n;]*\|[ \t]*${SUDO_OPTIONS}${word("python|python2|python3|perl|ruby|node")}`, "i").test(c) ||
      new RegExp(word("sh|bash|zsh") + String.raw`[ \t]+(?:-c[ \t]+)?["']?\$\([ \t]*${word("curl|wget")}`, "i").test(c) ||
      new RegExp(word("iex|Invoke-Expression") + String.raw`[^\n]*(?:${word("iwr|irm|Invoke-WebRequest|Invoke-RestMethod|DownloadString")}|Net\.WebClient)`, "i").test(c) ||
      new RegExp(word("iwr|irm|Invoke-WebRequest|Invoke-RestMethod") + String.raw`[^\n]*\|[ \t]*${word("iex|Invoke-Expression")}`, "i").test(c),
  },
  {
    level: "danger",
    reason: "Shuts down or restarts the machine",
    matches: (c) =>
      invocations(c, "shutdown|reboot|poweroff|halt").length > 0 ||
      invocations(c, "init").some(({ args }) => args[0] === "0" || args[0] === "6") ||
      invocations(c, "systemctl").some(({ args }) => ["reboot", "poweroff", "halt", "kexec", "emergency", "rescue"].includes(args[0]?.toLowerCase())) ||
      new RegExp(word("Stop-Computer|Restart-Computer"), "i").test(c),
  },
  { level: "danger", reason: "Starts a fork bomb", matches: anywhere(/:[ \t]*\([ \t]*\)[ \t]*\{[ \t]*:[ \t]*\|[ \t]*:[ \t]*&[ \t]*\}[ \t]*;[ \t]*:/) },
  { level: "danger", reason: "Deletes all scheduled cron jobs", matches: at("crontab", ({ args }) => shortGiven(args, "r")) },
  {
    level: "caution",
    reason: "Stops, disables or restarts a service",
    matches: (c) =>
      invocations(c, "systemctl").some(({ args }) => afterOptions(args, ["stop", "disable", "mask", "restart", "kill", "isolate"])) ||
      invocations(c, "service").some(({ args }) => ["stop", "restart"].includes(args[1]?.toLowerCase())) ||
      new RegExp(word("Stop-Service|Restart-Service|Set-Service"), "i").test(c),
  },
  {
    level: "caution",
    reason: "Kills processes",
    matches: (c) =>
      invocations(c, "kill").some(({ args }) => args.some((a, i) => a === "-9" || a.toLowerCase() === "-kill" || (a === "-s" && args[i + 1]?.toLowerCase() === "kill"))) ||
      invocations(c, "killall|pkill").length > 0 ||
      new RegExp(word("Stop-Process"), "i").test(c),
  },
  {
    level: "caution",
    reason: "Changes or disables the firewall",
    matches: (c) =>
      invocations(c, "iptables|ip6tables|nft").some(({ args }) => afterOptions(args, ["--flush", "flush", "delete"]) || args.includes("-F") || args.includes("-X")) ||
      invocations(c, "ufw").some(({ args }) => afterOptions(args, ["disable", "reset", "delete", "deny"])) ||
      new RegExp(commandPosition("firewall-cmd") + String.raw`[^\n]*?(?<![\w-])--(?:remove|panic)`, "i").test(c),
  },
  {
    level: "caution",
    reason: "Removes installed packages",
    matches: at("apt|apt-get|yum|dnf|zypper|pacman|apk|snap|brew|pip|pip3|npm|pnpm", ({ args }) =>
      afterOptions(args, ["remove", "purge", "autoremove", "erase", "uninstall", "del"]) || args.some((a) => a.startsWith("-R")),
    ),
  },
  {
    level: "caution",
    reason: "Deletes containers, images, volumes or cluster resources",
    matches: (c) => {
      const removes = (w?: string) => ["rm", "rmi", "prune"].includes(w?.toLowerCase() ?? "");
      const groups = ["container", "image", "volume", "network", "system", "builder"];
      const downWithVolumes = (a: string[]) => {
        const down = a.findIndex((x) => x.toLowerCase() === "down");
        return down >= 0 && a.slice(down + 1).includes("-v");
      };
      return (
        invocations(c, "docker|podman").some(({ args }) => removes(args[0]) || (groups.includes(args[0]?.toLowerCase()) && removes(args[1])) || (args[0]?.toLowerCase() === "compose" && downWithVolumes(args.slice(1)))) ||
        invocations(c, "docker-compose|podman-compose").some(({ args }) => downWithVolumes(args)) ||
        invocations(c, "kubectl|oc").some(({ args }) => args.some((a) => a.toLowerCase() === "delete")) ||
        invocations(c, "helm").some(({ args }) => ["uninstall", "delete"].includes(args[0]?.toLowerCase())) ||
        invocations(c, "terraform").some(({ args }) => afterOptions(args, ["destroy"]))
      );
    },
  },
  { level: "caution", reason: "Deletes files it finds", matches: anywhere(new RegExp(word("find") + String.raw`[^\n;&|]*?[ \t](?:-delete(?![\w-])|-exec[ \t]+rm(?![\w-]))`, "i")) },
  { level: "caution", reason: "Changes user accounts or passwords", matches: (c) => invocations(c, "userdel|usermod|passwd|chpasswd|deluser|groupdel|visudo").length > 0 },
  {
    level: "caution",
    reason: "Overwrites a system file",
    matches: (c) => /(?<!>)>(?!>)[ \t]*\/(?:etc|boot|usr|bin|sbin|lib)\//.test(c) || /(?<![\w-])tee(?:[ \t]+-\S+)*[ \t]+\/etc\//.test(c),
  },
  { level: "caution", reason: "Moves files to /dev/null", matches: anywhere(/(?<![\w-])mv(?![\w-])[^\n;|]*\/dev\/null/) },
  {
    level: "caution",
    reason: "Runs with administrator rights",
    matches: (c) => new RegExp(START + word("sudo|doas|su|pkexec|runas"), "i").test(c) || /(?<![\w-])-Verb[ \t]+RunAs(?![\w-])/i.test(c),
  },
];

// ---- the user's lists ----

const SLASHED = /^\/(.*)\/([gimsuy]*)$/s;

// An entry written as /pattern/flags: the expression, or null when it is not one or does not compile.
function slashedEntry(entry: string, anchored: boolean): RegExp | null | undefined {
  const m = SLASHED.exec(entry);
  if (!m || entry.length < 2) return undefined;
  if (m[1] === "") return null;
  const flags = m[2].replace(/g/g, "") || "i";
  try {
    return new RegExp(anchored ? `^(?:${m[1]})$` : m[1], flags);
  } catch {
    return null;
  }
}

function deniedBy(command: string, entries: readonly string[]): string | null {
  for (const raw of entries) {
    const entry = String(raw ?? "").trim();
    if (!entry) continue;
    const re = slashedEntry(entry, false);
    if (re === null) continue;
    if (re ? re.test(command) : command.toLowerCase().includes(entry.toLowerCase())) return entry;
  }
  return null;
}

function allowedBy(command: string, entries: readonly string[]): boolean {
  const normal = normalizeShell(command);
  if (!normal) return false;
  const t = tokenizeShell(command);
  const simple = t.issues.length === 0 && t.segments.length === 1 && t.segments[0].redirects.length === 0;
  return entries.some((raw) => {
    const entry = String(raw ?? "").trim();
    if (!entry) return false;
    const re = slashedEntry(entry, true);
    if (re === null) return false;
    if (re) return simple && re.test(normal);
    const own = normalizeShell(entry);
    return own !== "" && own.toLowerCase() === normal.toLowerCase();
  });
}

export function assessCommandRisk(command: string, allowlist: readonly string[] = [], denylist: readonly string[] = []): RiskAssessment {
  const cmd = String(command ?? "").trim();
  if (!cmd) return { level: "safe", reasons: [] };
  const denied = deniedBy(cmd, denylist);
  if (denied !== null) return { level: "danger", reasons: [`Matches your denylist (${denied})`] };
  if (allowedBy(cmd, allowlist)) return { level: "safe", reasons: [] };

  const hits: Rule[] = [];
  for (const rule of RISK_RULES) {
    let matched = false;
    try {
      matched = rule.matches(cmd);
    } catch {
      matched = false;
    }
    if (!matched || hits.some((h) => h.reason === rule.reason)) continue;
    if (rule.reason === FOLDERS_RECURSIVELY && hits.some((h) => h.reason.startsWith("Deletes"))) continue;
    hits.push(rule);
  }
  const level = hits.reduce<RiskLevel>((l, h) => higherLevel(l, h.level), "safe");
  const ordered = [...hits.filter((h) => h.level === "danger"), ...hits.filter((h) => h.level !== "danger")];
  return { level, reasons: ordered.map((h) => h.reason) };
}
