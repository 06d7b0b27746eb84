// harness.json: its validated form, every problem collected in a fixed order, and the package of
// manifest, readme and kit files that travels with it.
import { checkHarnessPath } from "./paths";
import { isKebabId, isSemver } from "./versions";

export type HarnessKind = "project" | "server";
export type FileMode = "managed-block" | "merge-json" | "create" | "managed-file";
export const FILE_MODES: readonly FileMode[] = ["managed-block", "merge-json", "create", "managed-file"];
export type HarnessSource = "bundled" | "hosted";

export interface FileContainsTest {
  file: string;
  pattern: string;
}

export interface DetectRule {
  files?: string[];
  composerRequire?: string[];
  packageDeps?: string[];
  npmScripts?: string[];
  composerScripts?: string[];
  paths?: string[];
  commands?: string[];
  osRelease?: Record<string, string[]>;
  fileContains?: FileContainsTest[];
}

export interface DetectSpec extends DetectRule {
  exclude?: DetectRule;
  required?: DetectRule;
}

export interface HarnessFileSpec {
  path: string;
  mode: FileMode;
}

export interface HarnessCommand {
  name: string;
  command: string;
  changesState?: boolean;
  description?: string;
  setupFirst?: string;
  when?: DetectRule;
  unless?: DetectRule;
}

export interface HarnessManifest {
  id: string;
  name: string;
  version: string;
  description: string;
  kind: HarnessKind;
  stack: string[];
  detect: DetectSpec;
  requires: Record<string, string>;
  files: HarnessFileSpec[];
  checks: HarnessCommand[];
  setup: HarnessCommand[];
  toolPack: HarnessCommand[];
  notes?: string;
}

export interface HarnessPackage {
  manifest: HarnessManifest;
  readme: string;
  files: Record<string, string>;
  source: HarnessSource;
}

type Json = unknown;
const isObject = (v: Json): v is Record<string, Json> => typeof v === "object" && v !== null && !Array.isArray(v);
const nonBlank = (v: Json): v is string => typeof v === "string" && v.trim() !== "";
const has = (o: Record<string, Json>, k: string) => Object.hasOwn(o, k) && o[k] !== undefined;

const LIST_KEYS = ["files", "composerRequire", "packageDeps", "npmScripts", "composerScripts", "paths", "commands"] as const;
const PROGRAM = /^[A-Za-z0-9_.+-]+$/;
const OS_FIELD = /^[A-Z_]+$/;

function checkRule(value: Json, label: string, problems: string[]): DetectRule {
  const rule: DetectRule = {};
  if (value === undefined) return rule;
  if (!isObject(value)) {
    problems.push(`${label} must be an object`);
    return rule;
  }
  for (const key of LIST_KEYS) {
    if (!has(value, key)) continue;
    const list = value[key];
    if (!Array.isArray(list) || !list.every(nonBlank)) {
      problems.push(`${label}.${key} must be a list of strings`);
      continue;
    }
    rule[key] = [...list];
  }
  for (const entry of rule.paths ?? []) {
    if (!entry.startsWith("/") || entry.split("/").includes("..")) problems.push(`${label}.paths "${entry}": must be an absolute path without ..`);
  }
  for (const entry of rule.commands ?? []) {
    if (!PROGRAM.test(entry)) problems.push(`${label}.commands "${entry}": a program name only`);
  }
  if (has(value, "osRelease")) {
    const os = value.osRelease;
    const ok = isObject(os) && Object.keys(os).every((k) => OS_FIELD.test(k) && Array.isArray(os[k]) && (os[k] as Json[]).every(nonBlank));
    if (ok) rule.osRelease = Object.fromEntries(Object.entries(os).map(([k, v]) => [k, [...(v as string[])]]));
    else problems.push(`${label}.osRelease must map os-release fields (ID, ID_LIKE, VERSION_ID...) to lists of values`);
  }
  for (const entry of rule.files ?? []) {
    const problem = checkHarnessPath(entry.endsWith("/") ? entry.slice(0, -1) : entry);
    // Detection may look into the repository's own folder, in its usual spelling only.
    if (problem && problem !== "can't write inside .git/") problems.push(`${label}.files "${entry}": ${problem}`);
  }
  if (has(value, "fileContains")) {
    const list = value.fileContains;
    if (!Array.isArray(list)) problems.push(`${label}.fileContains must be a list`);
    else {
      const taken: FileContainsTest[] = [];
      list.forEach((entry: Json, i: number) => {
        if (!isObject(entry) || !nonBlank(entry.file) || !nonBlank(entry.pattern)) {
          problems.push(`${label}.fileContains[${i}] needs "file" and "pattern"`);
          return;
        }
        try {
          new RegExp(entry.pattern, "m");
        } catch {
          problems.push(`${label}.fileContains[${i}].pattern is not a valid regular expression`);
          return;
        }
        const problem = checkHarnessPath(entry.file);
        if (problem) {
          problems.push(`${label}.fileContains[${i}].file: ${problem}`);
          return;
        }
        taken.push({ file: entry.file, pattern: entry.pattern });
      });
      rule.fileContains = taken;
    }
  }
  return rule;
}

function checkCommands(value: Record<string, Json>, list: "checks" | "setup" | "toolPack", problems: string[]): HarnessCommand[] {
  if (!has(value, list)) return [];
  const entries = value[list];
  if (!Array.isArray(entries)) {
    problems.push(`${list} must be a list`);
    return [];
  }
  const key = list === "toolPack" ? "label" : "name";
  const kept: HarnessCommand[] = [];
  entries.forEach((entry: Json, i: number) => {
    if (!isObject(entry) || !nonBlank(entry[key]) || !nonBlank(entry.command)) {
      problems.push(`${list}[${i}] needs "${key}" and "command"`);
      return;
    }
    const command: HarnessCommand = { name: entry[key] as string, command: entry.command };
    if (entry.changesState === true) command.changesState = true;
    if (nonBlank(entry.description)) command.description = entry.description;
    if (nonBlank(entry.setupFirst)) command.setupFirst = entry.setupFirst;
    if (has(entry, "when")) command.when = checkRule(entry.when, `${list}[${i}].when`, problems);
    if (has(entry, "unless")) command.unless = checkRule(entry.unless, `${list}[${i}].unless`, problems);
    kept.push(command);
  });
  return kept;
}

export function validateManifest(value: Json): HarnessManifest {
  if (!isObject(value)) throw new Error("harness.json must be an object");
  const problems: string[] = [];
  const idValid = isKebabId(value.id);
  if (!idValid) problems.push("id must be kebab-case");
  if (!nonBlank(value.name)) problems.push("name is required");
  if (!isSemver(value.version)) problems.push("version must be semver (1.2.3)");
  if (!nonBlank(value.description)) problems.push("description is required");
  if (has(value, "kind") && value.kind !== "project" && value.kind !== "server") problems.push('kind must be "project" or "server"');
  if (has(value, "stack") && !(Array.isArray(value.stack) && value.stack.every(nonBlank))) problems.push("stack must be a list of strings");

  const detect: DetectSpec = checkRule(value.detect, "detect", problems);
  if (isObject(value.detect)) {
    if (has(value.detect, "exclude")) detect.exclude = checkRule(value.detect.exclude, "detect.exclude", problems);
    if (has(value.detect, "required")) detect.required = checkRule(value.detect.required, "detect.required", problems);
  }

  const files: HarnessFileSpec[] = [];
  if (!Array.isArray(value.files)) problems.push("files must be a list");
  else {
    const seen = new Set<string>();
    value.files.forEach((entry: Json, i: number) => {
      const path = isObject(entry) ? entry.path : undefined;
      const mode = isObject(entry) ? entry.mode : undefined;
      const problem = checkHarnessPath(path);
      if (problem) problems.push(`files[${i}].path: ${problem}`);
      else if (!FILE_MODES.includes(mode as FileMode)) problems.push(`files[${i}].mode must be one of ${FILE_MODES.join(", ")}`);
      else if (seen.has((path as string).toLowerCase())) problems.push(`files[${i}].path is listed twice`);
      else {
        seen.add((path as string).toLowerCase());
        files.push({ path: path as string, mode: mode as FileMode });
      }
    });
  }

  let requires: Record<string, string> = {};
  if (has(value, "requires")) {
    const r = value.requires;
    if (isObject(r) && Object.values(r).every((v) => typeof v === "string")) requires = { ...(r as Record<string, string>) };
    else problems.push("requires must map names to version ranges");
  }

  const checks = checkCommands(value, "checks", problems);
  const setup = checkCommands(value, "setup", problems);
  const toolPack = checkCommands(value, "toolPack", problems);
  const setupNames = new Set(setup.map((s) => s.name));
  checks.forEach((c, i) => {
    if (c.setupFirst !== undefined && !setupNames.has(c.setupFirst)) problems.push(`checks[${i}].setupFirst "${c.setupFirst}" is not a setup step name`);
  });

  if (problems.length) throw new Error(`Invalid harness.json${idValid ? ` (${value.id})` : ""}: ${problems.join("; ")}`);
  const manifest: HarnessManifest = {
    id: value.id as string,
    name: (value.name as string).trim(),
    version: value.version as string,
    description: (value.description as string).trim(),
    kind: value.kind === "server" ? "server" : "project",
    stack: Array.isArray(value.stack) ? [...(value.stack as string[])] : [],
    detect,
    requires,
    files,
    checks,
    setup,
    toolPack,
  };
  if (nonBlank(value.notes)) manifest.notes = value.notes;
  return manifest;
}

// "Needs" followed by each name and its range.
export function requiresLine(manifest: HarnessManifest): string | null {
  const pairs = Object.entries(manifest.requires).map(([name, range]) => `${name} ${range}`);
  return pairs.length ? `Needs ${pairs.join(", ")}` : null;
}

export const stripBom = (text: string) => (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);

export function loadPackage(texts: Record<string, string>, source: HarnessSource): HarnessPackage {
  if (!Object.hasOwn(texts, "harness.json")) throw new Error("harness.json is missing");
  let parsed: Json;
  try {
    parsed = JSON.parse(stripBom(texts["harness.json"]));
  } catch (e) {
    throw new Error(`harness.json is not valid JSON (${(e as Error).message})`);
  }
  const manifest = validateManifest(parsed);
  const files: Record<string, string> = {};
  for (const [name, text] of Object.entries(texts)) {
    if (name.startsWith("files/")) Object.defineProperty(files, name.slice(6), { value: text, enumerable: true, writable: true, configurable: true });
  }
  const missing = manifest.files.filter((f) => !Object.hasOwn(files, f.path)).map((f) => f.path);
  if (missing.length) throw new Error(`${manifest.id}: missing files/${missing.join(", files/")}`);
  return { manifest, readme: Object.hasOwn(texts, "README.md") ? texts["README.md"] : "", files, source };
}
