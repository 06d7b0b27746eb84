// The hosts a public key can be installed on and how each is shown in the install dialog.
import { isLocalTarget, type SavedHost } from "./normalise";

export interface InstallHostOption {
  id: string;
  label: string;
}

export function installableHosts(hosts: readonly SavedHost[]): InstallHostOption[] {
  return hosts
    .filter((h) => !isLocalTarget(h.host, h.username))
    .map((h) => ({ id: h.id, label: hostChoiceLabel(h) }));
}

// A saved host in a list to choose from: name (user@host, with the port unless 22).
export function hostChoiceLabel(h: SavedHost): string {
  const host = String(h.host ?? "").trim();
  const port = Number(h.port);
  const name = String(h.name ?? "").trim() || host;
  return `${name} (${h.username ?? ""}@${host}${port && port !== 22 ? `:${port}` : ""})`;
}

export function generatedKeyName(name: string, comment: string, type: "ed25519" | "rsa"): string {
  return name.trim() || comment.trim() || (type === "rsa" ? "RSA key" : "Ed25519 key");
}
