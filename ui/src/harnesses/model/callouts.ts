// What a harness lets agents do, read off the JSON it merges and the files it adds, and grouped
// for the preview with the groups that grant power first.
import { isJsonObject, type JsonObject, mergeJson, type MergeOp, parseJsonObject } from "./json";
import { quoteArgument } from "./quoting";

export type CalloutKind = "mode" | "allow" | "ask" | "deny" | "hook" | "mcp" | "env" | "command" | "script" | "runbook";

export interface HarnessCallout {
  kind: CalloutKind;
  file: string;
  label: string;
  value: string;
}

const PROMPT_LIMIT = 160;
const COMMAND_KEYS = new Set(["command", "apiKeyHelper", "awsAuthRefresh", "awsCredentialExport", "otelHeadersHelper"]);
const PERMISSION_LISTS: Record<string, { kind: CalloutKind; label: string }> = {
  allow: { kind: "allow", label: "Allows without asking" },
  ask: { kind: "ask", label: "Always asks" },
  deny: { kind: "deny", label: "Blocks" },
  additionalDirectories: { kind: "allow", label: "Gives access to a folder" },
};

const jsonText = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v));

function commandLine(o: JsonObject): string {
  const args = Array.isArray(o.args) ? o.args.map((a) => (typeof a === "string" ? quoteArgument(a) : JSON.stringify(a))) : [];
  return [o.command as string, ...args].join(" ");
}

// Every command a value would run: nested lists and objects searched, commands with their
// arguments, HTTP hooks by address, prompt hooks by their (shortened) prompt.
export function commandsIn(value: unknown, out: string[] = []): string[] {
  if (Array.isArray(value)) {
    for (const v of value) commandsIn(v, out);
  } else if (isJsonObject(value)) {
    if (typeof value.command === "string") out.push(commandLine(value));
    else if (value.type === "http" && typeof value.url === "string") out.push(`HTTP ${value.url}`);
    else if (value.type === "prompt" && typeof value.prompt === "string") {
      out.push(`Prompt: ${value.prompt.length > PROMPT_LIMIT ? value.prompt.slice(0, PROMPT_LIMIT) + "…" : value.prompt}`);
    } else for (const key of Object.keys(value)) commandsIn(value[key], out);
  }
  return out;
}

function serverValue(doc: JsonObject, name: string): string {
  const servers = doc.mcpServers;
  const server = isJsonObject(servers) && Object.hasOwn(servers, name) ? servers[name] : undefined;
  if (isJsonObject(server)) {
    if (typeof server.command === "string") return commandLine(server);
    if (typeof server.url === "string") return server.url;
  }
  return name;
}

export function calloutsOfOps(ops: readonly MergeOp[], doc: JsonObject, file: string): HarnessCallout[] {
  const out: HarnessCallout[] = [];
  const servers: string[] = [];
  const add = (kind: CalloutKind, label: string, value: string) => out.push({ kind, file, label, value });
  for (const op of ops) {
    const p = op.path;
    if (p[0] === "mcpServers") {
      if (p.length >= 2 && !servers.includes(p[1])) servers.push(p[1]);
      continue;
    }
    if (op.op === "container") continue;
    const value = op.value;
    const last = p[p.length - 1];
    if (op.op === "push" && p.length === 2 && p[0] === "permissions" && Object.hasOwn(PERMISSION_LISTS, p[1])) {
      const { kind, label } = PERMISSION_LISTS[p[1]];
      add(kind, label, jsonText(value));
    } else if (op.op === "set" && p.length === 2 && p[0] === "permissions" && p[1] === "defaultMode") {
      add("mode", "Default permission mode", jsonText(value));
    } else if (op.op === "push" && p.length === 2 && p[0] === "hooks") {
      const label = isJsonObject(value) && typeof value.matcher === "string" ? `${p[1]} (${value.matcher})` : p[1];
      for (const c of commandsIn(value)) add("hook", label, c);
    } else if (op.op === "set" && p[0] === "hooks" && p.length >= 2 && last === "command" && typeof value === "string") {
      add("hook", p[1], value);
    } else if (op.op === "set" && p.length === 2 && p[0] === "env") {
      add("env", "Sets an environment variable", `${p[1]}=${jsonText(value)}`);
    } else if (op.op === "push" && p.length === 1 && p[0] === "enabledMcpjsonServers") {
      add("mcp", "Enables MCP servers", jsonText(value));
    } else if (op.op === "set" && p.length === 1 && p[0] === "enableAllProjectMcpServers" && value === true) {
      add("mcp", "Enables MCP servers", "all servers in .mcp.json");
    } else if (op.op === "set" && typeof value === "string" && COMMAND_KEYS.has(last)) {
      add("command", `Runs a command (${p.join(".")})`, value);
    } else if (op.op === "push" && isJsonObject(value)) {
      for (const c of commandsIn(value)) add("command", `Runs a command (${p.join(".")})`, c);
    }
  }
  for (const name of servers) add("mcp", `MCP server "${name}"`, serverValue(doc, name));
  return out;
}

const SCRIPT_ENDINGS = /\.(sh|bash|zsh|py|js|mjs|cjs|ts|php|rb|ps1)$/i;

export function calloutsOfFile(path: string, text: string): HarnessCallout[] {
  if (/\.json$/i.test(path)) {
    const parsed = parseJsonObject(text, path);
    if (!parsed.ok) return [];
    const merged = mergeJson({}, parsed.value);
    return calloutsOfOps(merged.ops, merged.value, path);
  }
  const runbook = /^\.claude\/commands\/(.+)\.md$/.exec(path) ?? /^\.claude\/skills\/([^/]+)\/SKILL\.md$/.exec(path);
  if (runbook) return [{ kind: "runbook", file: path, label: "Slash command", value: `/${runbook[1]}` }];
  if (SCRIPT_ENDINGS.test(path) || path.split("/").slice(0, -1).includes("hooks")) return [{ kind: "script", file: path, label: "Adds a script", value: path }];
  return [];
}

export interface CalloutGroup {
  kinds: CalloutKind[];
  title: string;
  description: string;
  strong: boolean;
}

export const CALLOUT_GROUPS: readonly CalloutGroup[] = [
  { kinds: ["mode"], title: "Permission mode", description: "Changes how often the agent asks before acting", strong: true },
  { kinds: ["allow"], title: "Allowed without asking", description: "The agent may run or use these without asking you first", strong: true },
  { kinds: ["hook"], title: "Hooks", description: "Commands that run automatically on this host while the agent works", strong: true },
  { kinds: ["mcp"], title: "MCP servers", description: "Programs the agent starts on this host", strong: true },
  { kinds: ["command", "script"], title: "Other commands and scripts", description: "Run by the agent or its tools on this host", strong: true },
  { kinds: ["runbook"], title: "Slash commands and runbooks", description: "Commands the agent can run as /name", strong: false },
  { kinds: ["env"], title: "Environment variables", description: "Set for the agent", strong: false },
  { kinds: ["ask"], title: "Always asks", description: "The agent must ask before these", strong: false },
  { kinds: ["deny"], title: "Blocked", description: "The agent may not run or read these", strong: false },
];

export const GROUP_VALUES_SHOWN = 8;

export interface ShownGroup extends CalloutGroup {
  heading: string;
  detail: string;
  callouts: HarnessCallout[];
  // Whether each value shows its label, and its file.
  showLabel: boolean;
  showFile: boolean;
}

export function groupCallouts(callouts: readonly HarnessCallout[]): ShownGroup[] {
  const groups: ShownGroup[] = [];
  for (const g of CALLOUT_GROUPS) {
    const mine = callouts.filter((c) => g.kinds.includes(c.kind));
    if (!mine.length) continue;
    const files = new Set(mine.map((c) => c.file));
    const labelled = g.kinds.some((k) => k === "hook" || k === "mcp" || k === "command");
    groups.push({
      ...g,
      heading: `${g.title} (${mine.length})`,
      detail: files.size === 1 ? `${g.description} · ${mine[0].file}` : g.description,
      callouts: mine,
      showLabel: labelled,
      showFile: labelled && files.size > 1,
    });
  }
  return groups;
}

export const anyStrong = (callouts: readonly HarnessCallout[]) => groupCallouts(callouts).some((g) => g.strong);

// The values shown in a group, and the toggle under them.
export function shownValues(group: ShownGroup, expanded: boolean): { callouts: HarnessCallout[]; toggle: string | null } {
  const n = group.callouts.length;
  if (n <= GROUP_VALUES_SHOWN) return { callouts: group.callouts, toggle: null };
  return expanded ? { callouts: group.callouts, toggle: "Show fewer" } : { callouts: group.callouts.slice(0, GROUP_VALUES_SHOWN), toggle: `Show all ${n}` };
}
