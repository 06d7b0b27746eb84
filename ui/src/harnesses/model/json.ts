// Merging a harness's JSON into a user's file, remembering each change so that it can be taken out
// again. Keys are read and written as own properties only: JSON.parse keeps "__proto__" as a key
// like any other, and a plain assignment would set the prototype instead.
import { stripBom } from "./manifest";
import { inEndingsOf } from "./text";

export type JsonObject = Record<string, unknown>;
export type MergeOp =
  | { op: "set"; path: string[]; value: unknown }
  | { op: "container"; path: string[]; kind: "object" | "array" }
  | { op: "push"; path: string[]; value: unknown };

export interface MergeConflict {
  path: string[];
  user: unknown;
  harness: unknown;
}

export const isJsonObject = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);

export function setOwn(target: JsonObject, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

const own = (o: JsonObject, key: string): boolean => Object.hasOwn(o, key);

export function cloneJson<T>(value: T): T {
  if (Array.isArray(value)) return value.map(cloneJson) as T;
  if (isJsonObject(value)) {
    const copy: JsonObject = {};
    for (const key of Object.keys(value)) setOwn(copy, key, cloneJson(value[key]));
    return copy as T;
  }
  return value;
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  }
  if (isJsonObject(a) || isJsonObject(b)) {
    if (!isJsonObject(a) || !isJsonObject(b)) return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => own(b, k) && deepEqual(a[k], b[k]));
  }
  return a === b;
}

export function mergeJson(document: JsonObject | null | undefined, harness: JsonObject): { value: JsonObject; ops: MergeOp[]; conflicts: MergeConflict[] } {
  const value: JsonObject = document ? cloneJson(document) : {};
  const ops: MergeOp[] = [];
  const conflicts: MergeConflict[] = [];
  const join = (target: unknown[], from: unknown[], path: string[]) => {
    for (const el of from) {
      if (target.some((x) => deepEqual(x, el))) continue;
      target.push(cloneJson(el));
      ops.push({ op: "push", path, value: cloneJson(el) });
    }
  };
  const walk = (target: JsonObject, from: JsonObject, path: string[]) => {
    for (const key of Object.keys(from)) {
      const hv = from[key];
      const at = [...path, key];
      if (!own(target, key)) {
        if (isJsonObject(hv)) {
          const made: JsonObject = {};
          setOwn(target, key, made);
          ops.push({ op: "container", path: at, kind: "object" });
          walk(made, hv, at);
        } else if (Array.isArray(hv)) {
          const made: unknown[] = [];
          setOwn(target, key, made);
          ops.push({ op: "container", path: at, kind: "array" });
          join(made, hv, at);
        } else {
          setOwn(target, key, cloneJson(hv));
          ops.push({ op: "set", path: at, value: cloneJson(hv) });
        }
        continue;
      }
      const uv = target[key];
      if (isJsonObject(uv) && isJsonObject(hv)) walk(uv, hv, at);
      else if (Array.isArray(uv) && Array.isArray(hv)) join(uv, hv, at);
      else if (!deepEqual(uv, hv)) conflicts.push({ path: at, user: cloneJson(uv), harness: cloneJson(hv) });
    }
  };
  walk(value, harness, []);
  return { value, ops, conflicts };
}

// The object holding the op's last key, reached through objects only.
function parentOf(document: JsonObject, path: string[]): JsonObject | null {
  let at: unknown = document;
  for (const key of path.slice(0, -1)) {
    if (!isJsonObject(at) || !own(at, key)) return null;
    at = at[key];
  }
  return isJsonObject(at) ? at : null;
}

function valueAt(document: JsonObject, path: string[]): { found: boolean; value?: unknown } {
  const parent = parentOf(document, path);
  const key = path[path.length - 1];
  if (!parent || key === undefined || !own(parent, key)) return { found: false };
  return { found: true, value: parent[key] };
}

export function unmergeJson(document: JsonObject, ops: MergeOp[]): { value: JsonObject; kept: number } {
  const value = cloneJson(document);
  let kept = 0;
  for (const op of [...ops].reverse()) {
    const parent = parentOf(value, op.path);
    const key = op.path[op.path.length - 1];
    if (!parent || key === undefined || !own(parent, key)) continue;
    const current = parent[key];
    if (op.op === "push") {
      if (!Array.isArray(current)) continue;
      const i = current.findIndex((x) => deepEqual(x, op.value));
      if (i >= 0) current.splice(i, 1);
    } else if (op.op === "set") {
      if (deepEqual(current, op.value)) delete parent[key];
      else kept++;
    } else if (op.kind === "array" ? Array.isArray(current) : isJsonObject(current)) {
      const empty = Array.isArray(current) ? current.length === 0 : Object.keys(current as JsonObject).length === 0;
      if (empty) delete parent[key];
      else kept++;
    }
  }
  return { value, kept };
}

export function opPresent(document: JsonObject, op: MergeOp): boolean {
  const at = valueAt(document, op.path);
  if (!at.found) return false;
  if (op.op === "set") return deepEqual(at.value, op.value);
  if (op.op === "container") return op.kind === "array" ? Array.isArray(at.value) : isJsonObject(at.value);
  return Array.isArray(at.value) && at.value.some((x) => deepEqual(x, op.value));
}

export function writeJson(value: unknown, existingText: string | null): string {
  const m = existingText === null ? null : /\n([ \t]*)["[\]{}]/.exec(stripBom(existingText).replace(/\r\n?/g, "\n"));
  const indent = m && m[1] !== "" ? m[1] : "  ";
  return inEndingsOf(JSON.stringify(value, null, indent) + "\n", existingText);
}

export type Parsed = { ok: true; value: JsonObject } | { ok: false; error: string };

// `name` is the user's file path, or "The harness file {path}" for a harness's own text.
export function parseJsonObject(text: string, name: string): Parsed {
  let value: unknown;
  try {
    value = JSON.parse(stripBom(text));
  } catch (e) {
    return { ok: false, error: `${name} is not valid JSON (${(e as Error).message}). Fix it or remove it, then try again.` };
  }
  if (!isJsonObject(value)) return { ok: false, error: `${name} must contain a JSON object` };
  return { ok: true, value };
}
