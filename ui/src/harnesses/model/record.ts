// The record `.quenvel/harness.json` in a target folder: the only memory of what a harness wrote.
import type { MergeOp } from "./json";
import { FILE_MODES, type FileMode, type HarnessKind, type HarnessSource, stripBom } from "./manifest";
import { checkHarnessPath } from "./paths";

export const RECORD_PATH = ".quenvel/harness.json";

export interface AppliedFile {
  path: string;
  mode: FileMode;
  hash?: string;
  ops?: MergeOp[];
  createdFile: boolean;
}

export interface AppliedHarness {
  id: string;
  name: string;
  version: string;
  kind: HarnessKind;
  source: HarnessSource;
  appliedAt: string;
  files: AppliedFile[];
}

export interface HarnessRecord {
  format: number;
  harnesses: AppliedHarness[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function readOp(v: unknown): MergeOp | null {
  if (!isObject(v) || !Array.isArray(v.path) || !v.path.every((k) => typeof k === "string")) return null;
  const path = [...(v.path as string[])];
  if (v.op === "set" || v.op === "push") return { op: v.op, path, value: v.value };
  if (v.op === "container") return { op: "container", path, kind: v.kind === "array" ? "array" : "object" };
  return null;
}

function readFile(v: unknown): AppliedFile | null {
  if (!isObject(v) || checkHarnessPath(v.path) !== null || !FILE_MODES.includes(v.mode as FileMode)) return null;
  const file: AppliedFile = { path: v.path as string, mode: v.mode as FileMode, createdFile: v.createdFile === true };
  if (typeof v.hash === "string") file.hash = v.hash;
  if (Array.isArray(v.ops)) file.ops = v.ops.map(readOp).filter((o): o is MergeOp => o !== null);
  return { path: file.path, mode: file.mode, ...(file.hash !== undefined ? { hash: file.hash } : {}), ...(file.ops ? { ops: file.ops } : {}), createdFile: file.createdFile };
}

// A host's file is outside input: anything that does not fit is dropped, and nothing throws.
export function readRecord(text: string | null | undefined): HarnessRecord | null {
  if (typeof text !== "string") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stripBom(text));
  } catch {
    return null;
  }
  if (!isObject(parsed) || !Array.isArray(parsed.harnesses)) return null;
  const harnesses: AppliedHarness[] = [];
  for (const h of parsed.harnesses) {
    if (!isObject(h) || typeof h.id !== "string" || typeof h.version !== "string" || !Array.isArray(h.files)) continue;
    harnesses.push({
      id: h.id,
      name: typeof h.name === "string" ? h.name : h.id,
      version: h.version,
      kind: h.kind === "server" ? "server" : "project",
      source: h.source === "hosted" ? "hosted" : "bundled",
      appliedAt: typeof h.appliedAt === "string" ? h.appliedAt : "",
      files: h.files.map(readFile).filter((f): f is AppliedFile => f !== null),
    });
  }
  const format = Number(parsed.format);
  return { format: Number.isFinite(format) && format !== 0 ? format : 1, harnesses };
}

// The record after applying: this harness's entry replaces its earlier one and goes last.
export function withApplied(record: HarnessRecord | null, applied: AppliedHarness): HarnessRecord {
  return { format: 1, harnesses: [...(record?.harnesses ?? []).filter((h) => h.id !== applied.id), applied] };
}

// The record after a removal; none once no harness is left.
export function withoutHarness(record: HarnessRecord | null, id: string): HarnessRecord | null {
  const harnesses = (record?.harnesses ?? []).filter((h) => h.id !== id);
  return harnesses.length ? { format: 1, harnesses } : null;
}

export function writeRecord(record: HarnessRecord): string {
  const harnesses = record.harnesses.map((h) => ({
    id: h.id,
    name: h.name,
    version: h.version,
    kind: h.kind,
    source: h.source,
    appliedAt: h.appliedAt,
    files: h.files.map((f) => ({ path: f.path, mode: f.mode, ...(f.hash !== undefined ? { hash: f.hash } : {}), ...(f.ops ? { ops: f.ops } : {}), createdFile: f.createdFile })),
  }));
  return JSON.stringify({ format: 1, harnesses }, null, 2) + "\n";
}
