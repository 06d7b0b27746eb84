// JSON host lists: Termius-style exports with groups, similar lists, and our own host export.
import { emptyBatch, type ImportBatch, type ImportCandidate } from "./types";
import { firstText, importGroupPath, importPort, importTags, isRecord, parseImportAddress, withoutBom } from "./shared";

type Json = Record<string, unknown>;

export const ENCRYPTED_BACKUP_WARNING = 'This is an encrypted Quenvel backup. Use "Restore a backup" instead.';

// The objects of the first list found under the keys, searching nested objects the same way.
function findList(value: unknown, keys: string[]): Json[] {
  if (Array.isArray(value)) return value.filter(isRecord);
  if (!isRecord(value)) return [];
  for (const key of keys) {
    const v = value[key];
    if (Array.isArray(v)) return v.filter(isRecord);
    if (isRecord(v)) {
      const found = findList(v, keys);
      if (found.length > 0) return found;
    }
  }
  return [];
}

interface GroupEntry {
  label: string;
  parent: string;
}

const idOf = (o: Json) => firstText(o.id, o.local_id, o.uuid);

function readGroups(top: unknown): Map<string, GroupEntry> {
  const groups = new Map<string, GroupEntry>();
  if (!isRecord(top)) return groups;
  for (const g of findList(top, ["groups"])) {
    const id = idOf(g);
    const label = firstText(g.label, g.name, g.title);
    const parent = isRecord(g.parent_group)
      ? idOf(g.parent_group)
      : firstText(g.parent_group, g.parentGroup, g.parent_id, g.parent);
    if (id !== "" && label !== "") groups.set(id, { label, parent });
  }
  return groups;
}

// The labels from the group up through its parents, stopping at an unknown id or a loop.
function groupChain(id: string, groups: Map<string, GroupEntry>): string | undefined {
  const labels: string[] = [];
  const seen = new Set<string>();
  let current = id;
  for (let g = groups.get(current); g && !seen.has(current); g = groups.get(current)) {
    seen.add(current);
    labels.unshift(g.label);
    current = g.parent;
  }
  return labels.length > 0 ? labels.join("/") : undefined;
}

function hostGroup(entry: Json, groups: Map<string, GroupEntry>): string | undefined {
  const value = [entry.group, entry.group_id, entry.groupId, entry.folder].find((v) => v !== undefined && v !== null);
  if (value === undefined) return undefined;
  if (isRecord(value)) {
    const id = idOf(value);
    if (groups.has(id)) return groupChain(id, groups);
    return importGroupPath(firstText(value.label, value.name));
  }
  const text = firstText(value);
  return groupChain(text, groups) ?? importGroupPath(text);
}

const JSON_PROTOCOLS = ["ssh", "telnet", "mosh", "sftp"];

export function readJsonHosts(input: string): ImportBatch {
  const batch = emptyBatch();
  let top: unknown;
  try {
    top = JSON.parse(withoutBom(input));
  } catch (e) {
    batch.warnings.push(`This file isn't valid JSON (${e instanceof Error ? e.message : String(e)}).`);
    return batch;
  }
  if (isRecord(top) && top.format === "quenvel-backup") {
    batch.warnings.push(ENCRYPTED_BACKUP_WARNING);
    return batch;
  }
  const groups = readGroups(top);
  const hosts = findList(top, ["hosts", "host", "servers", "connections", "items", "data"]);
  if (hosts.length === 0) {
    batch.warnings.push("No hosts were found in this file.");
    return batch;
  }
  hosts.forEach((entry, n) => {
    const ssh = [entry.ssh_config, entry.sshConfig].find(isRecord);
    const identity = [ssh?.identity, entry.identity].find(isRecord);
    const address = parseImportAddress(
      firstText(entry.address, entry.host, entry.hostname, entry.hostName, entry.ip, entry.server),
    );
    const name = firstText(entry.label, entry.name, entry.alias, entry.title) || address.host;
    if (address.host === "") {
      batch.skipped.push({ name: name || `Entry ${n + 1}`, reason: "No host name or IP address" });
      return;
    }
    const protocol = firstText(entry.protocol).toLowerCase();
    if (protocol !== "" && !JSON_PROTOCOLS.includes(protocol)) {
      batch.skipped.push({ name, reason: `${protocol} connections aren't supported` });
      return;
    }
    const telnet = protocol === "telnet";
    const port = ssh?.port ?? entry.port;
    const tags = Array.isArray(entry.tags)
      ? entry.tags.map((t) => (isRecord(t) ? firstText(t.label, t.name) : t))
      : entry.tags;
    const candidate: ImportCandidate = {
      key: `json-${n}`,
      name,
      host: address.host,
      port: importPort(port, address.port ?? (telnet ? 23 : 22)),
      username: firstText(identity?.username, ssh?.username, entry.username, entry.user, address.user),
      protocol: telnet ? "telnet" : "ssh",
      tags: importTags(tags),
    };
    const group = hostGroup(entry, groups);
    if (group !== undefined) candidate.group = group;
    const password = firstText(identity?.password, entry.password);
    if (password !== "") candidate.password = password;
    const keyPath = firstText(entry.privateKeyPath, entry.keyPath, entry.identityFile, entry.key_file);
    if (keyPath !== "") candidate.keyPath = keyPath;
    const startup = firstText(entry.startupCommand);
    if (startup !== "") candidate.startupCommand = startup;
    batch.candidates.push(candidate);
  });
  return batch;
}
