// Host groups: their names, the order they are shown in and the name proposed for a new one.
import { normaliseGroupName, type SavedHost } from "./normalise";

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function compareGroupNames(a: string, b: string): number {
  return collator.compare(a, b);
}

// The distinct normalised group names of the hosts, in natural order.
export function hostGroupNames(hosts: readonly SavedHost[]): string[] {
  const names = new Set<string>();
  for (const h of hosts) {
    const g = normaliseGroupName(h.group);
    if (g !== undefined) names.add(g);
  }
  return [...names].sort(compareGroupNames);
}

// The stored order's names that still exist, each once, then the rest in natural order.
export function orderedGroupNames(names: readonly string[], order: unknown): string[] {
  const present = new Set(names);
  const out: string[] = [];
  for (const g of Array.isArray(order) ? order : []) {
    if (typeof g === "string" && present.has(g) && !out.includes(g)) out.push(g);
  }
  const rest = names.filter((g) => !out.includes(g)).sort(compareGroupNames);
  return [...out, ...rest];
}

// The full order after moving one group before or after another; null when nothing changes.
export function moveGroup(current: readonly string[], moved: string, target: string, where: "before" | "after"): string[] | null {
  if (moved === target || !current.includes(moved) || !current.includes(target)) return null;
  const rest = current.filter((g) => g !== moved);
  const at = rest.indexOf(target) + (where === "after" ? 1 : 0);
  const next = [...rest.slice(0, at), moved, ...rest.slice(at)];
  return next.every((g, i) => g === current[i]) ? null : next;
}

export function proposedGroupName(names: readonly string[]): string {
  const taken = new Set(names.map((g) => g.trim().toLowerCase()));
  let n = 1;
  while (taken.has("group " + n)) n++;
  return "Group " + n;
}
