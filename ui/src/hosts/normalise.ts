// Saved hosts as the page keeps them. The full record belongs to the hosts; here only what
// loading needs: the group rule applied to every stored host.
export interface SavedHost {
  id: string;
  name?: string;
  host?: string;
  port?: number;
  username?: string;
  group?: string;
  tags?: string[];
  [key: string]: unknown;
}

export function normaliseHostGroup<T extends SavedHost>(host: T): T {
  const group = typeof host.group === "string" ? host.group.trim() : "";
  const tags = Array.isArray(host.tags) ? host.tags : [];
  const out: T = { ...host, tags: tags.length === 1 && tags[0] === "Default" ? [] : tags };
  if (group === "" || group === "Default") delete out.group;
  return out;
}
