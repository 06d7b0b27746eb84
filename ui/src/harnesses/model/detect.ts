// Detection rules over the facts gathered from a folder and its host: which harnesses fit, ranked,
// and which of their commands apply here.
import type { DetectRule, DetectSpec, HarnessCommand, HarnessKind, HarnessManifest } from "./manifest";

export interface DetectFacts {
  existing: Set<string>;
  contents: Map<string, string | null>;
  listings: Map<string, string[]>;
  hostPaths: Set<string>;
  osRelease: Record<string, string> | null;
  commands: Set<string>;
}

export const emptyFacts = (): DetectFacts => ({ existing: new Set(), contents: new Map(), listings: new Map(), hostPaths: new Set(), osRelease: null, commands: new Set() });

export interface HarnessMatch {
  id: string;
  score: number;
  reasons: string[];
}

export interface CommandFlags {
  checks: (string | null)[];
  setup: (string | null)[];
  toolPack: (string | null)[];
}

interface RuleTest {
  held: boolean;
  weight: number;
  label: string;
}

// How many fitting names a name-pattern `fileContains` reads, in name order.
export const PATTERN_READ_LIMIT = 20;

const hasStar = (entry: string) => entry.includes("*");

export function splitPattern(entry: string): { folder: string; pattern: string } {
  const trimmed = entry.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut < 0 ? { folder: "", pattern: trimmed } : { folder: trimmed.slice(0, cut), pattern: trimmed.slice(cut + 1) };
}

export function nameFits(pattern: string, name: string): boolean {
  const re = new RegExp("^" + pattern.split("*").map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".*") + "$", "s");
  return re.test(name);
}

const joinPath = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);

// The names in a listed folder that fit a pattern entry, in name order.
export function fittingNames(entry: string, listings: Map<string, string[]>): string[] {
  const { folder, pattern } = splitPattern(entry);
  return (listings.get(folder) ?? [])
    .filter((n) => nameFits(pattern, n))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((n) => joinPath(folder, n));
}

export interface DetectNeeds {
  paths: string[];
  reads: string[];
  lists: string[];
  patternReads: string[];
  hostPaths: string[];
  commands: string[];
  osRelease: boolean;
}

function rulesOf(manifest: HarnessManifest): DetectRule[] {
  const d: DetectSpec = manifest.detect;
  const rules: DetectRule[] = [d];
  if (d.exclude) rules.push(d.exclude);
  if (d.required) rules.push(d.required);
  for (const c of [...manifest.checks, ...manifest.setup, ...manifest.toolPack]) {
    if (c.when) rules.push(c.when);
    if (c.unless) rules.push(c.unless);
  }
  return rules;
}

export function collectNeeds(manifests: readonly HarnessManifest[]): DetectNeeds {
  const paths = new Set<string>();
  const reads = new Set<string>();
  const lists = new Set<string>();
  const patternReads = new Set<string>();
  const hostPaths = new Set<string>();
  const commands = new Set<string>();
  let osRelease = false;
  for (const rule of manifests.flatMap(rulesOf)) {
    for (const f of rule.files ?? []) {
      if (hasStar(f)) lists.add(splitPattern(f).folder);
      else paths.add(f.replace(/\/+$/, ""));
    }
    if (rule.composerRequire?.length || rule.composerScripts?.length) reads.add("composer.json");
    if (rule.packageDeps?.length || rule.npmScripts?.length) reads.add("package.json");
    for (const fc of rule.fileContains ?? []) {
      if (hasStar(splitPattern(fc.file).pattern)) {
        lists.add(splitPattern(fc.file).folder);
        patternReads.add(fc.file);
      } else reads.add(fc.file);
    }
    for (const p of rule.paths ?? []) hostPaths.add(p);
    for (const c of rule.commands ?? []) commands.add(c);
    if (rule.osRelease && Object.keys(rule.osRelease).length) osRelease = true;
  }
  return { paths: [...paths], reads: [...reads], lists: [...lists], patternReads: [...patternReads], hostPaths: [...hostPaths], commands: [...commands], osRelease };
}

function jsonKeys(text: string | null | undefined, fields: string[]): string[] {
  if (!text) return [];
  try {
    const doc: unknown = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
    if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return [];
    return fields.flatMap((f) => {
      const v = (doc as Record<string, unknown>)[f];
      return Object.hasOwn(doc, f) && typeof v === "object" && v !== null && !Array.isArray(v) ? Object.keys(v) : [];
    });
  } catch {
    return [];
  }
}

function matches(pattern: string, text: string | null | undefined): boolean {
  if (typeof text !== "string") return false;
  try {
    return new RegExp(pattern, "m").test(text);
  } catch {
    return false;
  }
}

export function ruleTests(rule: DetectRule, facts: DetectFacts): RuleTest[] {
  const tests: RuleTest[] = [];
  for (const entry of rule.files ?? []) {
    if (hasStar(entry)) {
      const first = fittingNames(entry, facts.listings)[0];
      tests.push({ held: first !== undefined, weight: 1, label: first ?? entry });
    } else {
      const path = entry.replace(/\/+$/, "");
      const held = facts.existing.has(path) || typeof facts.contents.get(path) === "string";
      tests.push({ held, weight: 1, label: entry });
    }
  }
  const composer = facts.contents.get("composer.json");
  const pkg = facts.contents.get("package.json");
  const requires = new Set(jsonKeys(composer, ["require", "require-dev"]).map((k) => k.toLowerCase()));
  const deps = new Set(jsonKeys(pkg, ["dependencies", "devDependencies"]).map((k) => k.toLowerCase()));
  for (const name of rule.composerRequire ?? []) tests.push({ held: requires.has(name.toLowerCase()), weight: 3, label: `${name} in composer.json` });
  for (const name of rule.packageDeps ?? []) tests.push({ held: deps.has(name.toLowerCase()), weight: 3, label: `${name} in package.json` });
  const npm = new Set(jsonKeys(pkg, ["scripts"]));
  const cs = new Set(jsonKeys(composer, ["scripts"]));
  for (const name of rule.npmScripts ?? []) tests.push({ held: npm.has(name), weight: 2, label: `npm script "${name}"` });
  for (const name of rule.composerScripts ?? []) tests.push({ held: cs.has(name), weight: 2, label: `composer script "${name}"` });
  for (const p of rule.paths ?? []) tests.push({ held: facts.hostPaths.has(p), weight: 2, label: p });
  for (const c of rule.commands ?? []) tests.push({ held: facts.commands.has(c), weight: 2, label: `the ${c} command` });
  for (const [field, values] of Object.entries(rule.osRelease ?? {})) {
    const words = new Set((facts.osRelease?.[field] ?? "").toLowerCase().split(/\s+/).filter(Boolean));
    const hit = values.find((v) => words.has(v.toLowerCase()));
    tests.push({ held: hit !== undefined, weight: 3, label: hit !== undefined ? `${field}=${hit}` : `${field} ${values.join(" or ")}` });
  }
  for (const { file, pattern } of rule.fileContains ?? []) {
    const held = hasStar(splitPattern(file).pattern)
      ? fittingNames(file, facts.listings)
          .slice(0, PATTERN_READ_LIMIT)
          .some((p) => matches(pattern, facts.contents.get(p)))
      : matches(pattern, facts.contents.get(file));
    tests.push({ held, weight: 2, label: held ? `${file} matches` : `a matching ${file}` });
  }
  return tests;
}

// `detect` without its exclude and required parts.
const mainRule = (d: DetectSpec): DetectRule => Object.fromEntries(Object.entries(d).filter(([k]) => k !== "exclude" && k !== "required"));

export function rankHarnesses(manifests: readonly HarnessManifest[], facts: DetectFacts): HarnessMatch[] {
  const ranked: (HarnessMatch & { name: string })[] = [];
  for (const m of manifests) {
    const main = ruleTests(mainRule(m.detect), facts).filter((t) => t.held);
    let score = main.reduce((s, t) => s + t.weight, 0);
    const reasons = main.map((t) => t.label);
    if (m.detect.required) {
      const req = ruleTests(m.detect.required, facts);
      if (req.some((t) => !t.held)) score = 0;
      else {
        score += req.reduce((s, t) => s + t.weight, 0);
        for (const t of req) if (!reasons.includes(t.label)) reasons.push(t.label);
      }
    }
    if (m.detect.exclude && ruleTests(m.detect.exclude, facts).some((t) => t.held)) score = 0;
    if (score > 0) ranked.push({ id: m.id, score, reasons, name: m.name });
  }
  ranked.sort((a, b) => b.score - a.score || b.reasons.length - a.reasons.length || a.name.localeCompare(b.name));
  return ranked.map(({ id, score, reasons }) => ({ id, score, reasons }));
}

function flagOf(c: HarnessCommand, facts: DetectFacts): string | null {
  if (c.when) {
    const failing = ruleTests(c.when, facts).filter((t) => !t.held);
    if (failing.length) return `needs ${failing.map((t) => t.label).join(", ")}` + (c.setupFirst ? ` (run the setup step "${c.setupFirst}" first)` : "");
  }
  if (c.unless) {
    const held = ruleTests(c.unless, facts).filter((t) => t.held);
    if (held.length) return `not used with ${held.map((t) => t.label).join(", ")}`;
  }
  return null;
}

export function commandFlags(manifest: HarnessManifest, facts: DetectFacts): CommandFlags {
  return {
    checks: manifest.checks.map((c) => flagOf(c, facts)),
    setup: manifest.setup.map((c) => flagOf(c, facts)),
    toolPack: manifest.toolPack.map((c) => flagOf(c, facts)),
  };
}

export function applicableCommands(manifest: HarnessManifest, flags: CommandFlags | undefined) {
  return {
    checks: manifest.checks.map((c, i) => ({ ...c, skipped: flags?.checks[i] ?? null })),
    setup: manifest.setup.filter((_, i) => (flags?.setup[i] ?? null) === null),
    toolPack: manifest.toolPack.filter((_, i) => (flags?.toolPack[i] ?? null) === null),
  };
}

export function parseOsRelease(text: string): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const m = /^([A-Z_][A-Z0-9_]*)=(.*)$/.exec(raw.trim());
    if (!m) continue;
    let value = m[2];
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value[value.length - 1] === value[0]) value = value.slice(1, -1);
    Object.defineProperty(fields, m[1], { value, enumerable: true, configurable: true, writable: true });
  }
  return fields;
}

// The first folder candidate that names a folder; "~" alone names none.
export function firstFolder(candidates: readonly (string | null | undefined)[]): string | null {
  for (const c of candidates) {
    const t = (c ?? "").trim();
    if (t !== "" && t !== "." && t !== "~" && t !== "~/") return t;
  }
  return null;
}

// Trailing slashes and backslashes go; a one-character folder stays.
export function tidyFolder(folder: string): string {
  const t = folder.trim();
  if (t.length <= 1) return t;
  const cut = t.replace(/[/\\]+$/, "");
  return cut === "" ? t[0] : cut;
}

export const targetKey = (sessionId: string, folder: string) => `${sessionId}\n${folder}`;

export const harnessesOfKind = (manifests: readonly HarnessManifest[], kind: HarnessKind) => manifests.filter((m) => m.kind === kind);

export const PROGRAM_PROBE = `for c in "$@"; do command -v -- "$c" >/dev/null 2>&1 && printf '%s\\n' "$c"; done; exit 0`;
export const PROGRAM_FOLDERS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/snap/bin", "/usr/local/cpanel/bin"];
