// Install and removal plans for exact status on a host: every file change decided from the
// host's texts and the record of what an earlier installation wrote.
import { deepEqual, isJsonObject, type JsonObject, mergeJson, type MergeOp, parseJsonObject, unmergeJson, writeJson } from "../../../harnesses/model/json";
import { contentHash, sameText } from "../../../harnesses/model/text";
import { removeBlocks, writeCodexConfig } from "./codexConfig";
import { claudeHooks, geminiHooks, HOOK_SCRIPT, openCodePlugin, SCRIPT_PATH, SCRIPT_VERSION, scriptPathIn, STATUS_AGENTS, type StatusAgent } from "./hookScript";

export const CONF_PATH = ".quenvel/agent-notify.conf";
export const RECORD_PATH = ".quenvel/agent-status.json";
export const AGENT_PATHS: Record<StatusAgent, string> = {
  claude: ".claude/settings.json",
  codex: ".codex/config.toml",
  gemini: ".gemini/settings.json",
  opencode: ".config/opencode/plugins/quenvel-agent-status.js",
};
export const KNOWN_PATHS = [SCRIPT_PATH, CONF_PATH, RECORD_PATH, ...STATUS_AGENTS.map((a) => AGENT_PATHS[a])];
export const CONF_MODE = 384;
export const FOLDER_MODE = 448;

export type RecordedFile = { mode: "file"; hash: string } | { mode: "merge-json"; ops: MergeOp[]; createdFile?: true } | { mode: "toml-block"; blocks: string[] };

export interface StatusRecord {
  format: number;
  scriptVersion: number;
  agents: StatusAgent[];
  hostAlerts: boolean;
  installedAt: string;
  files: Record<string, RecordedFile>;
}

export interface HostState {
  home: string;
  files: Record<string, string | null>;
  present: StatusAgent[];
  record: StatusRecord | null;
}

export interface StatusChange {
  path: string;
  action: "create" | "update" | "delete" | "unchanged";
  before: string | null;
  after: string | null;
  notes: string[];
  error?: string;
  secret?: boolean;
  chmod?: number;
}

export interface StatusPlan {
  changes: StatusChange[];
  record: StatusRecord | null;
  agents: StatusAgent[];
}

export type AlertKind = "ntfy" | "webhook" | "slack" | "discord";
export type AlertEvent = "approval" | "input" | "stop" | "error" | "limit";
export const ALERT_EVENTS: readonly AlertEvent[] = ["approval", "input", "stop", "error", "limit"];
export interface HostAlertRequest {
  kind: AlertKind;
  url: string;
  token?: string;
  events: AlertEvent[];
  label: string;
}

const URL_RULE = /^https?:\/\/[A-Za-z0-9._~:/?#@!$&()*+,;=%-]+$/;
const TOKEN_RULE = /^[A-Za-z0-9._~+/=-]{1,256}$/;

export function changeOf(path: string, before: string | null, after: string | null, notes: string[] = [], extra: Partial<StatusChange> = {}): StatusChange {
  const action = after === null ? (before === null ? "unchanged" : "delete") : before === null ? "create" : sameText(before, after) ? "unchanged" : "update";
  return { path, action, before, after, notes, ...extra };
}

// ---- the record ----

export function readStatusRecord(text: string | null): StatusRecord | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isJsonObject(v) || !isJsonObject(v.files)) return null;
  const files: Record<string, RecordedFile> = {};
  for (const [path, f] of Object.entries(v.files)) {
    if (!isJsonObject(f)) continue;
    if (f.mode === "file" && typeof f.hash === "string") files[path] = { mode: "file", hash: f.hash };
    else if (f.mode === "merge-json" && Array.isArray(f.ops)) files[path] = { mode: "merge-json", ops: f.ops as MergeOp[], ...(f.createdFile === true ? { createdFile: true as const } : {}) };
    else if (f.mode === "toml-block" && Array.isArray(f.blocks)) files[path] = { mode: "toml-block", blocks: f.blocks.filter((b): b is string => typeof b === "string") };
  }
  return {
    format: typeof v.format === "number" ? v.format : 1,
    scriptVersion: typeof v.scriptVersion === "number" ? v.scriptVersion : 0,
    agents: Array.isArray(v.agents) ? STATUS_AGENTS.filter((a) => (v.agents as unknown[]).includes(a)) : [],
    hostAlerts: v.hostAlerts === true,
    installedAt: typeof v.installedAt === "string" ? v.installedAt : "",
    files,
  };
}

export const writeStatusRecord = (r: StatusRecord) => JSON.stringify(r, null, 2) + "\n";

// ---- the conf ----

export function checkAlertRequest(r: HostAlertRequest): string | null {
  if (!URL_RULE.test(r.url)) return "The URL must start with https:// (or http://) and contain no spaces or quotes.";
  if (r.token && !TOKEN_RULE.test(r.token)) return "The token may contain only letters, digits and . _ ~ + / = -";
  if (!r.events.some((e) => ALERT_EVENTS.includes(e))) return "Choose at least one event.";
  return null;
}

export const cleanLabel = (label: string) => label.replace(/[^A-Za-z0-9@._ -]/g, "").slice(0, 64);

export function confText(r: HostAlertRequest): string {
  return [
    "# Quenvel host alerts: the agent hooks send a short alert here, even while Quenvel is closed.",
    "# Remove it from Quenvel (Settings > AI > Agent hub > Exact status) or delete this file.",
    `kind=${r.kind}`,
    `url=${r.url}`,
    ...(r.token ? [`token=${r.token}`] : []),
    `events=${r.events.filter((e) => ALERT_EVENTS.includes(e)).join(" ")}`,
    `label=${cleanLabel(r.label)}`,
    "",
  ].join("\n");
}

export function confEvents(text: string | null): AlertEvent[] | null {
  const line = text?.split(/\r?\n/).find((l) => l.startsWith("events="));
  return line ? ALERT_EVENTS.filter((e) => line.slice(7).split(/\s+/).includes(e)) : null;
}

// What a diff of the conf may show: the address up to its host, never the token.
export function maskSecret(text: string | null): string | null {
  if (text === null) return null;
  return text
    .split("\n")
    .map((l) => {
      if (l.startsWith("token=")) return "token=••••••••";
      const m = /^url=(https?:\/\/[^/?#]*)/.exec(l);
      return m ? `url=${m[1]}/…` : l;
    })
    .join("\n");
}

// ---- taking an earlier installation out ----

function takeOut(path: string, text: string | null, entry: RecordedFile | undefined): { text: string | null; notes: string[] } {
  if (text === null || !entry) return { text, notes: [] };
  if (entry.mode === "merge-json") {
    const doc = parseJsonObject(text, path);
    if (!doc.ok) return { text, notes: ["Not valid JSON any more; left as is. Remove the Quenvel hooks by hand."] };
    const { value, kept } = unmergeJson(doc.value, entry.ops);
    const notes = kept ? ["Some values you changed were kept."] : [];
    if (deepEqual(value, doc.value)) return { text, notes };
    if (entry.createdFile && Object.keys(value).length === 0) return { text: null, notes };
    return { text: writeJson(value, text), notes };
  }
  if (entry.mode === "toml-block") return { text: removeBlocks(text, entry.blocks), notes: [] };
  if (contentHash(text) === entry.hash) return { text: null, notes: [] };
  return { text, notes: ["Changed since Quenvel wrote it; left in place."] };
}

// ---- install ----

export function planStatusInstall(state: HostState, o: { agents: readonly StatusAgent[]; hostAlert?: HostAlertRequest | null }, now = new Date()): StatusPlan {
  const prev = state.record;
  const files: Record<string, RecordedFile> = {};
  const changes: StatusChange[] = [];
  const installed: StatusAgent[] = [];
  const read = (p: string) => state.files[p] ?? null;

  changes.push(changeOf(SCRIPT_PATH, read(SCRIPT_PATH), HOOK_SCRIPT));
  files[SCRIPT_PATH] = { mode: "file", hash: contentHash(HOOK_SCRIPT) };

  for (const agent of STATUS_AGENTS) {
    const path = AGENT_PATHS[agent];
    const current = read(path);
    const entry = prev?.files[path];
    const wanted = o.agents.includes(agent);
    if (!wanted) {
      if (entry) {
        const out = takeOut(path, current, entry);
        changes.push(changeOf(path, current, out.text, out.notes));
      }
      continue;
    }
    const cleaned = takeOut(path, current, entry);
    if (agent === "claude" || agent === "gemini") {
      const base = cleaned.text === null ? ({ ok: true, value: {} } as const) : parseJsonObject(cleaned.text, `~/${path}`);
      if (!base.ok) {
        changes.push(changeOf(path, current, current, cleaned.notes, { error: base.error }));
        continue;
      }
      const doc = agent === "claude" ? claudeHooks(state.home) : geminiHooks(state.home);
      const merged = mergeJson(base.value, doc as JsonObject);
      const notes = [...cleaned.notes];
      if (merged.conflicts.length) notes.push(`Kept your own value for ${merged.conflicts.map((c) => c.path.join(".")).join(", ")}.`);
      const after = writeJson(merged.value, cleaned.text ?? current);
      changes.push(changeOf(path, current, after, notes));
      const created = current === null || (entry?.mode === "merge-json" && entry.createdFile === true);
      files[path] = { mode: "merge-json", ops: merged.ops, ...(created ? { createdFile: true as const } : {}) };
    } else if (agent === "codex") {
      const out = writeCodexConfig(cleaned.text, scriptPathIn(state.home));
      changes.push(changeOf(path, current, out.text, [...cleaned.notes, ...out.notes]));
      files[path] = { mode: "toml-block", blocks: out.blocks };
    } else {
      const plugin = openCodePlugin(state.home);
      const ours = entry?.mode === "file" && current !== null && entry.hash === contentHash(current);
      if (current !== null && !ours && !sameText(current, plugin)) {
        changes.push(changeOf(path, current, current, ["A file with this name exists and was not written by Quenvel; left as is."]));
        continue;
      }
      changes.push(changeOf(path, current, plugin));
      files[path] = { mode: "file", hash: contentHash(plugin) };
    }
    installed.push(agent);
  }

  const conf = read(CONF_PATH);
  let hostAlerts = false;
  if (o.hostAlert) {
    const problem = checkAlertRequest(o.hostAlert);
    if (problem) changes.push(changeOf(CONF_PATH, conf, conf, [], { error: problem, secret: true }));
    else {
      const text = confText(o.hostAlert);
      changes.push(changeOf(CONF_PATH, conf, text, ["Readable only by your user (mode 600). Holds the alert URL and token."], { secret: true, chmod: CONF_MODE }));
      files[CONF_PATH] = { mode: "file", hash: contentHash(text) };
      hostAlerts = true;
    }
  } else if (prev?.files[CONF_PATH] && conf !== null) {
    // Whatever its hash: a conf left behind would keep the hooks alerting while the settings say
    // host alerts are off.
    changes.push(changeOf(CONF_PATH, conf, null, [], { secret: true }));
  }

  const record: StatusRecord = { format: 1, scriptVersion: SCRIPT_VERSION, agents: installed, hostAlerts, installedAt: prev?.installedAt || now.toISOString(), files };
  changes.push(changeOf(RECORD_PATH, read(RECORD_PATH), writeStatusRecord(record)));
  return { changes, record, agents: installed };
}

// ---- removal ----

export function planStatusRemoval(state: HostState): StatusPlan {
  const prev = state.record;
  if (!prev) return { changes: [], record: null, agents: [] };
  const changes: StatusChange[] = [];
  for (const path of KNOWN_PATHS) {
    if (path === RECORD_PATH || !prev.files[path]) continue;
    const current = state.files[path] ?? null;
    if (path === CONF_PATH) {
      // Deleted even when edited, so no alert outlives the removal.
      changes.push(changeOf(path, current, null, [], { secret: true }));
      continue;
    }
    const out = takeOut(path, current, prev.files[path]);
    changes.push(changeOf(path, current, out.text, out.notes));
  }
  changes.push(changeOf(RECORD_PATH, state.files[RECORD_PATH] ?? null, null));
  return { changes, record: null, agents: [] };
}

// Writing order: script, conf, agent settings, record; a removal the other way round.
export function writeOrder(plan: StatusPlan): StatusChange[] {
  const rank = (c: StatusChange) => (c.path === SCRIPT_PATH ? 0 : c.path === CONF_PATH ? 1 : c.path === RECORD_PATH ? 3 : 2);
  const todo = plan.changes.filter((c) => !c.error && c.action !== "unchanged");
  const sorted = [...todo].sort((a, b) => rank(a) - rank(b));
  return plan.record === null ? sorted.reverse() : sorted;
}

export const nothingToWrite = (plan: StatusPlan) => plan.changes.every((c) => c.error || c.action === "unchanged");
