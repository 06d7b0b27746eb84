// Hosts that arrive from outside this device: imports, team shares and device sync.
import { isLocalTarget, type SavedHost } from "./normalise";

// A startup command from elsewhere is kept beside the command as the shared one, so that it is
// confirmed before its first run; a host on this computer keeps no command or start folder.
export function normalizeIncomingHost<T extends SavedHost>(host: T): T {
  const out: T = { ...host };
  const ssh = host.protocol !== "serial" && host.protocol !== "telnet";
  if (ssh && isLocalTarget(host.host, host.username)) {
    delete out.startupCommand;
    delete out.defaultDirectory;
    delete out.sharedStartupCommand;
    return out;
  }
  const command = typeof host.startupCommand === "string" ? host.startupCommand.trim() : "";
  if (command) {
    out.startupCommand = command;
    out.sharedStartupCommand = command;
  } else {
    delete out.startupCommand;
    delete out.sharedStartupCommand;
  }
  return out;
}

// Fields that belong to this device and never come from another one's copy.
export const DEVICE_LOCAL_HOST_FIELDS = ["privateKeyPath"] as const;

// A synced host over the local one: the synced value, with this device's own fields kept (or
// left absent) and tags always a list.
export function mergeSyncedHost(synced: SavedHost, local: SavedHost | undefined, id: string = synced.id): SavedHost {
  const out: SavedHost = { ...synced, id };
  for (const f of DEVICE_LOCAL_HOST_FIELDS) {
    delete out[f];
    if (local && local[f] !== undefined) out[f] = local[f];
  }
  out.tags = Array.isArray(synced.tags) ? synced.tags : [];
  return out;
}
