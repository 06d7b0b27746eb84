// The rule every harness path obeys: relative, forward slashes, no climbing out, and never into
// the folders that hold the repository or the product's own record.
export const MAX_HARNESS_PATH = 256;

export function checkHarnessPath(path: unknown): string | null {
  if (typeof path !== "string" || path.trim() === "") return "empty path";
  if (path.length > MAX_HARNESS_PATH) return "path too long";
  if (path.includes("\\")) return "use forward slashes";
  if (/^(\/|~|[A-Za-z]:)/.test(path)) return "must be relative";
  if (/[\u0000-\u001f]/.test(path)) return "control characters";
  const segments = path.split("/");
  if (segments.some((s) => s === "" || s === "." || s === "..")) return 'empty, "." or ".." segment';
  const first = segments[0];
  const lower = first.toLowerCase();
  if (lower === ".git" || lower === ".quenvel") return `can't write inside ${first}/`;
  return null;
}
