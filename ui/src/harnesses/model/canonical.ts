// Canonical JSON, the form the catalogue's signature covers: no white space, members sorted by key
// in UTF-16 code unit order, everything else as JSON.stringify writes it.
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return "[" + value.map(canonicalJson).join(",") + "]";
  if (typeof value === "object" && value !== null) {
    const o = value as Record<string, unknown>;
    // The default sort compares UTF-16 code units, not code points.
    return "{" + Object.keys(o).sort().map((k) => JSON.stringify(k) + ":" + canonicalJson(o[k])).join(",") + "}";
  }
  return JSON.stringify(value) ?? "null";
}
