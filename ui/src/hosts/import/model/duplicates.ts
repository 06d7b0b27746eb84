// Which found hosts are already saved, or already found earlier in the same file.
import type { SavedHost } from "../../model/normalise";
import type { ImportCandidate } from "./types";

export interface PreviewRow {
  candidate: ImportCandidate;
  // The name of the saved host or earlier candidate it repeats.
  duplicateOf?: string;
}

const lowerTrim = (v: unknown) => (typeof v === "string" ? v.trim().toLowerCase() : "");
const portNumber = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const protocolOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : "ssh");

type Comparable = Pick<SavedHost, "protocol" | "host" | "port" | "username">;

// Same protocol, host and port; a user name on only one side, or the same on both.
export function sameAddress(c: Comparable, h: Comparable): boolean {
  if (protocolOf(c.protocol) !== protocolOf(h.protocol)) return false;
  if (lowerTrim(c.host) !== lowerTrim(h.host)) return false;
  if (portNumber(c.port) !== portNumber(h.port)) return false;
  const a = lowerTrim(c.username);
  const b = lowerTrim(h.username);
  return a === "" || b === "" || a === b;
}

// Earlier candidates of the same file that will be imported count like saved hosts, so a row
// without a user repeats an earlier row for the same address with one.
export function previewRows(candidates: readonly ImportCandidate[], saved: readonly SavedHost[]): PreviewRow[] {
  const earlier: ImportCandidate[] = [];
  return candidates.map((candidate) => {
    const same = saved.find((h) => sameAddress(candidate, h));
    if (same) return { candidate, duplicateOf: same.name || same.host || "" };
    const before = earlier.find((e) => sameAddress(candidate, e));
    if (before) return { candidate, duplicateOf: before.name };
    earlier.push(candidate);
    return { candidate };
  });
}
