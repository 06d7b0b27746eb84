// The read-only test behind auto-run: a proposed command is typed into the terminal without
// review only when it is plain text the tokenizer follows without any expansion, its
// redirections are harmless, and every program in it has a rule here that allows it with the
// arguments given. Anything else waits for the user with the first reason found.
import { tokenizeShell, type ShellSegment, type ShellWord } from "./shellTokens";

export type ReadOnlyVerdict = { allowed: true } | { allowed: false; reason: string };

export const MAX_AUTO_RUN_LENGTH = 1000;

const KEEPS_RUNNING = "Keeps running (follows output)";
const GIVE_A_COUNT = "Keeps running (give a count too)";
const VERSION_ONLY = "Only `--version` runs without asking";
const WRITES_TO_FILE = "Writes to a file";
const SENSITIVE = "Reads a sensitive file (keys, credentials, .env, history)";

// ---- option words ----

// The leading letters of a short cluster ("-xf" gives x and f), or none for other words.
function clusterLetters(word: string): string {
  const m = /^-([A-Za-z]+)/.exec(word);
  return m ? m[1] : "";
}

function hasShort(args: string[], letters: string): boolean {
  return args.some((a) => {
    const l = clusterLetters(a);
    return l !== "" && [...letters].some((x) => l.includes(x));
  });
}

function hasLong(args: string[], ...names: string[]): boolean {
  return args.some((a) => names.some((n) => a === n || a.startsWith(n + "=")));
}

const isPositional = (a: string) => a === "-" || !a.startsWith("-");
const positionals = (args: string[]) => args.filter(isPositional);

// The first positional, skipping the value word after any of `withValue`.
function firstPositional(args: string[], withValue: readonly string[] = []): string | undefined {
  for (let i = 0; i < args.length; i++) {
    if (withValue.includes(args[i])) i++;
    else if (isPositional(args[i])) return args[i];
  }
  return undefined;
}

function versionOnly(args: string[], accepted = ["--version", "-v", "-V", "-version", "version"]): string | undefined {
  return args.length === 1 && accepted.includes(args[0]) ? undefined : VERSION_ONLY;
}

// ---- sensitive files ----

const SENSITIVE_PATTERNS: RegExp[] = [
  /(?:^|[/=:, ])\.ssh(?:[/ ,]|$)/,
  /id_(?:rsa|dsa|ecdsa|ed25519)/,
  /\.(?:pem|key|p12|pfx|ppk|jks|keystore|kdbx|gpg|pgp|asc|ovpn)$/,
  /(?:^|\/)\.env(?:\.[^/]*)?$/,
  /\.env$/,
  /(?<![a-z0-9_])env:/,
  /\/proc\/(?:[^/]+\/)+(?:environ|mem|cmdline)/,
  /\/proc\/kcore/,
  /\/dev\/(?:sd|hd|vd|xvd|nvme|mmcblk|mem|kmem|port|disk)/,
  /_history|histfile/,
  /\/etc\/(?:shadow|gshadow|sudoers|master\.passwd|security\/opasswd|ssl\/private)/,
  /(?:^|[/ :])\.(?:netrc|pgpass|my\.cnf|git-credentials|npmrc|pypirc|dockercfg|vault-token|htpasswd|s3cfg|boto|authinfo)/,
  /(?:^|[/ :])(?:\.aws|\.azure|\.gnupg|\.kube|\.docker|\.password-store|\.terraform\.d|\.oci|\.gcloud|\.config\/(?:gcloud|gh|hub|doctl|op|rclone|helm))(?:\/|$)/,
  /(?:^|\/)(?:kubeconfig|terraform\.tfstate|terraform\.tfstate\.backup|wp-config\.php|htpasswd)$/,
];

const PATH_WORDS = ["key", "cred", "secret", "password", "token", "private", "appdata", "cookies", "login data"];

function sensitivePath(text: string): boolean {
  const p = text.replace(/\\/g, "/").toLowerCase();
  if (SENSITIVE_PATTERNS.some((re) => re.test(p))) return true;
  const pathLike = /[/.~]/.test(p) || /^[a-z]:/.test(p);
  return pathLike && PATH_WORDS.some((w) => p.includes(w));
}

function namesSensitiveFile(word: ShellWord): boolean {
  return [word.text, word.raw].some((t) => sensitivePath(t) || t.split(/[=,]/).some((piece) => piece !== t && sensitivePath(piece)));
}

// ---- the tools ----

type ToolRule = (args: string[], tool: string) => string | undefined;

const allowed: ToolRule = () => undefined;

const ALWAYS = `pwd whoami id uptime uname nproc arch groups w who last df du lsblk lscpu lsmem lsusb lspci
  pgrep getenforce sestatus echo which whereis ls dir stat realpath readlink basename dirname cd cat head nl tac
  strings cut column diff cmp jq wc tr md5sum sha1sum sha256sum sha512sum zcat bzcat xzcat type dpkg-query
  get-childitem gci get-location gl get-process gps get-service gsv get-date get-computerinfo get-volume get-psdrive
  get-netipaddress get-nettcpconnection get-command gcm get-item gi get-itemproperty gp test-path resolve-path
  split-path get-hotfix get-uptime get-winevent select-object select where-object where sort-object format-table ft
  format-list fl measure-object measure out-string write-output select-string sls`;

const VERSION_TOOLS = "node npm pnpm yarn php ruby java go psql openssl terraform";

const isNumber = (a: string) => /^\d+(?:\.\d+)?$/.test(a);

// Monitors whose interval without a count never ends.
function intervalNeedsCount(skipValueOf: readonly string[]): ToolRule {
  return (args) => {
    const numbers: string[] = [];
    for (let i = 0; i < args.length; i++) {
      if (skipValueOf.includes(args[i])) i++;
      else if (isNumber(args[i])) numbers.push(args[i]);
    }
    return numbers.length === 1 ? GIVE_A_COUNT : undefined;
  };
}

function gitRule(args: string[]): string | undefined {
  let i = 0;
  for (; i < args.length && args[i].startsWith("-"); i++) {
    const a = args[i];
    if (a === "-C") i++;
    else if (!["--no-pager", "-P", "--no-optional-locks"].includes(a)) return "Uses a git option that can change its configuration";
  }
  if (i >= args.length) return undefined;
  const sub = args[i];
  const rest = args.slice(i + 1);
  if (rest.some((a) => /^--(?:output|ext-diff|exec|upload-pack|receive-pack|open-files-in-pager)\b/.test(a))) return "Uses a git option that writes files or runs programs";
  const plain = ["status", "log", "diff", "show", "rev-parse", "ls-files", "ls-tree", "blame", "describe", "shortlog", "cat-file", "show-ref", "rev-list", "count-objects", "version", "whatchanged"];
  if (plain.includes(sub)) return undefined;
  switch (sub) {
    case "grep":
      return hasShort(rest, "O") || hasLong(rest, "--open-files-in-pager") ? "Opens files in a program" : undefined;
    case "branch": {
      const ok = (a: string) =>
        ["-a", "--all", "-r", "--remotes", "-v", "-vv", "--verbose", "-l", "--list", "--show-current", "--no-color", "--color", "--no-abbrev", "--column", "--no-column"].includes(a) ||
        /^--(?:color|sort)=/.test(a) ||
        /^--abbrev=\d+$/.test(a);
      return rest.every(ok) ? undefined : "Creates, renames or deletes branches";
    }
    case "tag": {
      if (rest.length === 0) return undefined;
      const listing = rest[0] === "-l" || rest[0] === "--list";
      const changes = hasShort(rest, "dasufmFe") || hasLong(rest, "--delete", "--annotate", "--sign", "--local-user", "--force", "--message", "--file", "--edit");
      return listing && !changes ? undefined : "Creates or deletes tags";
    }
    case "remote":
      return rest.length === 0 || (rest.length === 1 && (rest[0] === "-v" || rest[0] === "--verbose")) || rest[0] === "get-url" ? undefined : "Changes remotes";
    case "stash":
      return rest[0] === "list" || rest[0] === "show" ? undefined : "Changes the stash";
    case "reflog":
      return rest.length === 0 || rest[0] === "show" ? undefined : "Changes the reflog";
    default:
      return `git ${sub} is not on the read-only list`;
  }
}

const COMPOSE_VALUES = ["-f", "--file", "-p", "--project-name", "--project-directory", "--profile", "--env-file"];

function composeRule(args: string[]): string | undefined {
  let at = -1;
  for (let i = 0; i < args.length && at < 0; i++) {
    if (COMPOSE_VALUES.includes(args[i])) i++;
    else if (isPositional(args[i])) at = i;
  }
  if (at < 0) return versionOnly(args);
  const sub = args[at];
  if (!["ps", "logs", "config", "ls", "images", "top", "version"].includes(sub)) return `compose ${sub} is not on the read-only list`;
  // Before the subcommand, -f names the compose file.
  const own = args.slice(at + 1);
  if (sub === "logs" && (hasShort(own, "f") || hasLong(own, "--follow"))) return KEEPS_RUNNING;
  return undefined;
}

const DOCKER_GROUPS: Record<string, string[]> = {
  container: ["ls", "list", "ps", "inspect", "logs", "top", "port", "diff", "stats"],
  image: ["ls", "list", "inspect", "history"],
  volume: ["ls", "list", "inspect"],
  network: ["ls", "list", "inspect"],
  context: ["ls", "list", "inspect", "show"],
  system: ["df", "info"],
};

function dockerRule(args: string[]): string | undefined {
  if (args.length === 0) return undefined;
  if (args[0].startsWith("-")) return versionOnly(args);
  if (args[0] === "compose") return composeRule(args.slice(1));
  let command = args[0];
  let rest = args.slice(1);
  const group = DOCKER_GROUPS[command];
  if (group) {
    const action = rest[0];
    if (action === undefined || !group.includes(action)) return `docker ${command}${action === undefined ? "" : " " + action} is not on the read-only list`;
    command = action;
    rest = rest.slice(1);
  } else if (!["ps", "images", "inspect", "version", "info", "top", "port", "diff", "logs", "stats", "history"].includes(command)) {
    return `docker ${command} is not on the read-only list`;
  }
  if (command === "logs" && (hasShort(rest, "f") || hasLong(rest, "--follow"))) return KEEPS_RUNNING;
  if (command === "stats" && !hasLong(rest, "--no-stream")) return "Keeps running (add --no-stream)";
  return undefined;
}

const KUBECTL_ACTIONS: Record<string, string[]> = {
  rollout: ["status", "history"],
  auth: ["can-i"],
  config: ["current-context", "get-contexts", "get-clusters"],
};

function kubectlRule(args: string[]): string | undefined {
  if (args.length === 0) return undefined;
  if (args[0].startsWith("-")) return versionOnly(args);
  const sub = args[0];
  const plain = ["get", "describe", "logs", "top", "version", "cluster-info", "api-resources", "api-versions", "explain", "events"];
  const actions = KUBECTL_ACTIONS[sub];
  if (actions) {
    if (!actions.includes(args[1])) return `kubectl ${sub}${args[1] === undefined ? "" : " " + args[1]} is not on the read-only list`;
  } else if (!plain.includes(sub)) return `kubectl ${sub} is not on the read-only list`;
  const rest = args.slice(1);
  if (hasShort(rest, "wf") || hasLong(rest, "--watch", "--watch-only", "--follow")) return KEEPS_RUNNING;
  if (hasLong(rest, "--raw")) return "Shows raw credentials";
  if (sub === "cluster-info" && rest.includes("dump")) return "Dumps the whole cluster state";
  if (rest.some((a) => a.toLowerCase().split(/[/,]/).some((p) => p === "secret" || p === "secrets"))) return "Reads Kubernetes secrets";
  return undefined;
}

const SYSTEMCTL_VALUES = ["-t", "--type", "-p", "--property", "-n", "--lines", "-H", "--host", "-M", "--machine", "-o", "--output", "--state"];
const SYSTEMCTL_READS = ["status", "show", "cat", "is-active", "is-enabled", "is-failed", "is-system-running", "list-units", "list-unit-files", "list-timers", "list-sockets", "list-dependencies", "list-jobs", "get-default"];

const TOOLS = new Map<string, ToolRule>();
for (const t of ALWAYS.split(/\s+/).filter(Boolean)) TOOLS.set(t, allowed);
for (const t of VERSION_TOOLS.split(" ")) TOOLS.set(t, (a) => versionOnly(a));
// Their -v starts them rather than printing a version.
for (const t of ["python", "python3", "mysql"]) TOOLS.set(t, (a) => versionOnly(a, ["--version", "-V", "-version", "version"]));

const rules: Record<string, ToolRule> = {
  ss: (a) => (hasShort(a, "K") || hasLong(a, "--kill") ? "Closes network connections" : hasShort(a, "E") || hasLong(a, "--events") ? KEEPS_RUNNING : undefined),
  iostat: intervalNeedsCount(["-j"]),
  mpstat: intervalNeedsCount(["-P", "-N"]),
  free: (a) => ((hasShort(a, "s") || hasLong(a, "--seconds")) && !(hasShort(a, "c") || hasLong(a, "--count")) ? GIVE_A_COUNT : undefined),
  netstat: (a) => (hasShort(a, "c") || hasLong(a, "--continuous") ? KEEPS_RUNNING : undefined),
  lsof: (a) => (hasShort(a, "r") || a.some((x) => x.startsWith("+r")) ? KEEPS_RUNNING : undefined),
  findmnt: (a) => (hasShort(a, "p") || hasLong(a, "--poll") ? KEEPS_RUNNING : undefined),
  ps: (a) => (a[0] !== undefined && /^[A-Za-z]+$/.test(a[0]) && a[0].includes("e") ? "Shows the environment of processes" : undefined),
  top: (a) => (hasShort(a, "b") && hasShort(a, "n") ? undefined : "Interactive (use top -bn1)"),
  vmstat: (a) => (positionals(a).length === 1 ? GIVE_A_COUNT : undefined),
  hostname: (a) => (positionals(a).length > 0 || hasShort(a, "F") || hasLong(a, "--file", "--boot") ? "Changes the host name" : undefined),
  date: (a) => (hasShort(a, "s") || hasLong(a, "--set") || positionals(a).some((p) => !p.startsWith("+")) ? "Sets the clock" : undefined),
  dmesg: (a) =>
    hasShort(a, "cCnDEwW") || hasLong(a, "--clear", "--read-clear", "--console-level", "--console-off", "--console-on", "--follow", "--follow-new") ? "Changes the kernel log or keeps running" : undefined,
  mount: (a) => (a.some((x) => x !== "-l") ? "Mounts file systems" : undefined),
  crontab: (a) => {
    let listed = false;
    for (let i = 0; i < a.length; i++) {
      if (a[i] === "-l") listed = true;
      else if (a[i] === "-u" && i + 1 < a.length) i++;
      else return "Changes scheduled jobs";
    }
    return listed ? undefined : "Changes scheduled jobs";
  },
  timedatectl: (a, tool) => {
    const sub = positionals(a)[0];
    return sub === undefined || sub === "status" || sub === "show" ? undefined : `${tool} ${sub} changes the system`;
  },
  tree: (a) => (hasShort(a, "o") || hasLong(a, "--output") ? WRITES_TO_FILE : undefined),
  file: (a) => (hasShort(a, "C") || hasLong(a, "--compile") ? WRITES_TO_FILE : undefined),
  find: (a) => (a.some((x) => ["-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"].includes(x)) ? "Runs a command or deletes what it finds" : undefined),
  tail: (a) => (hasShort(a, "fF") || hasLong(a, "--follow", "--retry") ? KEEPS_RUNNING : undefined),
  grep: (a) => (hasShort(a, "rRd") || hasLong(a, "--recursive", "--dereference-recursive", "--directories") ? "Searches folders recursively" : undefined),
  sort: (a) => (hasShort(a, "o") || hasLong(a, "--output", "--compress-program") ? WRITES_TO_FILE : undefined),
  uniq: (a) => (positionals(a).length > 1 ? WRITES_TO_FILE : undefined),
  service: (a) => ((a.length === 1 && a[0] === "--status-all") || (a.length === 2 && isPositional(a[0]) && a[1] === "status") ? undefined : "Starts, stops or restarts a service"),
  journalctl: (a) =>
    hasShort(a, "f") ||
    hasLong(a, "--follow", "--vacuum-size", "--vacuum-time", "--vacuum-files", "--rotate", "--flush", "--sync", "--relinquish-var", "--smart-relinquish-var", "--setup-keys", "--update-catalog", "--cursor-file")
      ? "Changes the journal or keeps running"
      : undefined,
  nginx: (a) => (a.length === 0 || a.some((x) => !["-t", "-v", "-V"].includes(x)) ? "Only nginx -t, -v and -V run without asking" : undefined),
  "get-content": (a) => (a.some((x) => {
    const name = x.toLowerCase().split(":")[0];
    return name.length >= 2 && name.startsWith("-") && "-wait".startsWith(name);
  })
    ? KEEPS_RUNNING
    : undefined),
  apt: (a) => (["list", "show", "policy", "search"].includes(positionals(a)[0] ?? "") ? undefined : "Changes installed packages"),
  "apt-cache": (a) => (["policy", "show", "search", "depends", "rdepends", "madison", "showpkg"].includes(positionals(a)[0] ?? "") ? undefined : "Not a read-only apt-cache command"),
  dpkg: (a) => (["-l", "--list", "-s", "--status", "-L", "--listfiles", "-S", "--search", "--get-selections", "--print-architecture"].includes(a[0] ?? "") ? undefined : "Changes installed packages"),
  rpm: (a) => (!(a[0] ?? "").startsWith("-q") || hasLong(a, "--pipe", "--eval") ? "Changes installed packages" : undefined),
  helm: (a) => (a.length === 0 || ["list", "ls", "status", "history", "version"].includes(a[0]) ? undefined : `helm ${a[0]} is not on the read-only list`),
  systemctl: (a) => {
    const sub = firstPositional(a, SYSTEMCTL_VALUES);
    return sub === undefined || SYSTEMCTL_READS.includes(sub) ? undefined : `systemctl ${sub} changes the system`;
  },
  ip: (a) => {
    const [object, action] = positionals(a);
    if (object === undefined) return undefined;
    if (!["a", "addr", "address", "r", "route", "l", "link", "n", "neigh", "neighbour", "neighbor", "rule", "ro", "li"].includes(object)) return `ip ${object} is not on the read-only list`;
    return action === undefined || ["show", "list", "ls", "lst", "sh", "get"].includes(action) ? undefined : "Changes network settings";
  },
  git: gitRule,
  docker: dockerRule,
  podman: dockerRule,
  "docker-compose": composeRule,
  kubectl: kubectlRule,
  oc: kubectlRule,
};
for (const [t, r] of Object.entries(rules)) TOOLS.set(t, r);
TOOLS.set("hostnamectl", rules.timedatectl);
TOOLS.set("gc", rules["get-content"]);
for (const t of ["egrep", "fgrep", "zgrep"]) TOOLS.set(t, rules.grep);

const FILE_READERS = new Set(
  "cat head tail grep egrep fgrep zcat bzcat xzcat zgrep nl tac strings cut sort uniq column diff cmp jq wc md5sum sha1sum sha256sum sha512sum type get-content gc select-string sls".split(" "),
);
const PIPED_READERS = new Set(["cat", "type", "gc", "get-content", "select-string", "sls"]);

function harmlessRedirect(op: string, target: string | undefined): boolean {
  if (op === ">&" || op === "<&") return target !== undefined && (/^\d+$/.test(target) || target === "-");
  return [">", ">>", "&>", "&>>", ">|"].includes(op) && (target === "/dev/null" || target?.toLowerCase() === "$null");
}

function segmentReason(seg: ShellSegment, piped: boolean): string | undefined {
  for (const r of seg.redirects) {
    if (!harmlessRedirect(r.op, r.target)) return r.op.startsWith("<") ? "Reads input from a file" : "Writes output to a file";
  }
  if (seg.words.length === 0) return "Only a redirection";
  const [first, ...rest] = seg.words;
  if (!first.quoted && /^[A-Za-z_][A-Za-z0-9_]*=/.test(first.text)) return "Sets environment variables for the command";
  const program = first.text;
  if (/[/\\]/.test(program)) return "Runs a program by its path";
  const tool = program.toLowerCase();
  const rule = TOOLS.get(tool);
  if (!rule) return `${program} is not on the read-only list`;
  if (seg.words.some(namesSensitiveFile)) return SENSITIVE;
  if (FILE_READERS.has(tool) && rest.some((w) => w.glob)) return "Reads files matched by a wildcard";
  if (piped && PIPED_READERS.has(tool)) return "Reads files named by another command";
  return rule(rest.map((w) => w.text), tool);
}

export function readOnlyCheck(command: string, shell: string): ReadOnlyVerdict {
  const cmd = String(command ?? "").trim();
  const no = (reason: string): ReadOnlyVerdict => ({ allowed: false, reason });
  if (!cmd) return no("Empty command");
  if (shell === "cmd") return no("Auto-run is not available in cmd.exe sessions");
  if (cmd.length > MAX_AUTO_RUN_LENGTH) return no("Long command");
  if (/[^\x20-\x7e\t\n]/.test(cmd)) return no("Uses characters outside plain ASCII");
  const { segments, issues } = tokenizeShell(cmd);
  if (issues.length) return no("Uses " + issues[0]);
  if (segments.length === 0) return no("Empty command");
  let piped = false;
  for (const seg of segments) {
    const reason = segmentReason(seg, piped);
    if (reason) return no(reason);
    piped = seg.next === "|" || seg.next === "|&";
  }
  return { allowed: true };
}
