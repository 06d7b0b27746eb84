// The texts of the cloud import dialog that depend on counts, names and servers.
import type { SavedHost } from "../../hosts/model/normalise";
import { instanceAddress, type CloudHostChange, type CloudInstance } from "./cloudHosts";

const s = (n: number) => (n === 1 ? "" : "s");

export function importedText(count: number, issues: readonly string[]): string {
  return ["Imported " + count + " server" + s(count) + ".", ...issues].join(" ");
}

export function updatedText(updated: number, deleted: number): string {
  return "Updated " + updated + " host" + s(updated) + (deleted > 0 ? ", deleted " + deleted : "") + ".";
}

export function deleteQuestion(hosts: readonly SavedHost[]): { title: string; message: string } {
  const names = hosts.map((h) => "\"" + (h.name || h.host || "") + "\"");
  return {
    title: "Delete " + hosts.length + " host" + s(hosts.length) + "?",
    message: names.join(", ") + " and " + (hosts.length === 1 ? "its" : "their") + " saved credentials will be deleted. This can\u2019t be undone.",
  };
}

export function changeText(c: CloudHostChange, providerName: string): string {
  if (c.kind === "address") return "New address " + c.to + " (was " + (c.host.host ?? "") + ")";
  if (c.kind === "back") return "Found again" + (c.to ? ", new address " + c.to : "");
  const flagged = typeof (c.host.cloud as { missingSince?: unknown } | undefined)?.missingSince === "number";
  return "Not found at " + providerName + (flagged ? " (flagged earlier)" : "") + ". Tick to delete the host";
}

export function serverLine(i: CloudInstance, mode: string): string {
  const address = instanceAddress(i, mode);
  let line = (address ?? "No address") + " \u00b7 " + i.region;
  if (i.privateIpv4 && i.privateIpv4 !== address) line += " \u00b7 private " + i.privateIpv4;
  if (i.tags.length > 0) line += " \u00b7 " + i.tags.slice(0, 4).join(", ");
  return line;
}

export function upToDateText(count: number): string {
  return count + " imported host" + (count === 1 ? " is" : "s are") + " up to date.";
}

export const changeKey = (c: CloudHostChange) => c.kind + ":" + c.host.id;
