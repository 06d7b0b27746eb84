// A session's character encoding: the host's, else its terminal profile's, else UTF-8; set in
// the core just before the session is created, and only when it differs from what was set.
import { isDesktop } from "../../bridge/bridge";
import { setTerminalEncoding } from "../output/channel";
import type { SavedHost } from "../../hosts/model/normalise";
import type { Settings } from "../../shell/model/settings";
import type { Session } from "../model/records";
import { sessionParams } from "./runtime";
import type { StoreAccess } from "./types";
import { normaliseProfiles, profileOfHost } from "../model/profiles";
import { writeNotice } from "../widget/registry";
import { errorText } from "./failure";

export const DEFAULT_ENCODING = "utf-8";
// Identifier, label and region, in the order the page offers them.
export const ENCODINGS: readonly (readonly [string, string, string])[] = [
  ["utf-8", "UTF-8", "Default"],
  ["iso-8859-1", "ISO-8859-1 (Latin-1)", "Western European"],
  ["iso-8859-15", "ISO-8859-15 (Latin-9)", "Western European"],
  ["windows-1252", "Windows-1252", "Western European"],
  ["iso-8859-2", "ISO-8859-2 (Latin-2)", "Central European"],
  ["windows-1250", "Windows-1250", "Central European"],
  ["iso-8859-5", "ISO-8859-5", "Cyrillic"],
  ["windows-1251", "Windows-1251", "Cyrillic"],
  ["koi8-r", "KOI8-R", "Russian"],
  ["koi8-u", "KOI8-U", "Ukrainian"],
  ["ibm866", "CP866", "Cyrillic, DOS"],
  ["iso-8859-7", "ISO-8859-7", "Greek"],
  ["windows-1253", "Windows-1253", "Greek"],
  ["iso-8859-9", "ISO-8859-9 (Latin-5)", "Turkish"],
  ["windows-1254", "Windows-1254", "Turkish"],
  ["iso-8859-8", "ISO-8859-8", "Hebrew"],
  ["windows-1255", "Windows-1255", "Hebrew"],
  ["iso-8859-6", "ISO-8859-6", "Arabic"],
  ["windows-1256", "Windows-1256", "Arabic"],
  ["windows-1257", "Windows-1257", "Baltic"],
  ["windows-1258", "Windows-1258", "Vietnamese"],
  ["windows-874", "Windows-874 (TIS-620)", "Thai"],
  ["shift_jis", "Shift_JIS", "Japanese"],
  ["euc-jp", "EUC-JP", "Japanese"],
  ["gbk", "GBK", "Simplified Chinese"],
  ["gb18030", "GB18030", "Simplified Chinese"],
  ["big5", "Big5", "Traditional Chinese"],
  ["euc-kr", "EUC-KR", "Korean"],
];

export function validEncoding(v: unknown): string | undefined {
  const id = typeof v === "string" ? v.trim().toLowerCase() : "";
  return ENCODINGS.some(([e]) => e === id) ? id : undefined;
}

export function encodingOfHost(host: SavedHost | undefined, settings: Settings): string {
  const own = validEncoding(host?.encoding);
  if (own) return own;
  const profiles = normaliseProfiles(settings.terminalProfiles);
  const groups = settings.groupTerminalProfiles as Record<string, string> | undefined;
  return validEncoding(profileOfHost(host, profiles, groups)?.encoding) ?? DEFAULT_ENCODING;
}

// The encoding a session wants now: its saved host's (or the host it was opened with).
export function sessionEncoding(a: StoreAccess, id: string): string {
  const params = sessionParams.get(id);
  const hostId = params?.hostId ?? a.get().sessions[id]?.hostId;
  const host = a.get().savedHosts.find((h) => h.id === hostId) ?? params?.savedHost;
  return encodingOfHost(host, a.get().settings);
}

const applied = new Map<string, string>();

// The label shown for an encoding: its name and region, UTF-8 as it is.
export function encodingLabel(id: string | undefined): string {
  if (!id || id === DEFAULT_ENCODING) return "UTF-8";
  const e = ENCODINGS.find(([x]) => x === id);
  return e ? e[1] + " · " + e[2] : id;
}

// Answers whether the core now has the encoding.
export async function applyEncoding(sessionId: string, encoding: string): Promise<boolean> {
  const current = applied.get(sessionId) ?? DEFAULT_ENCODING;
  if (encoding === DEFAULT_ENCODING && current === DEFAULT_ENCODING) return true;
  if (!isDesktop()) return false;
  try {
    await setTerminalEncoding(sessionId, encoding);
    if (encoding === DEFAULT_ENCODING) applied.delete(sessionId);
    else applied.set(sessionId, encoding);
    return true;
  } catch (e) {
    const label = ENCODINGS.find(([id]) => id === encoding)?.[1] ?? encoding;
    writeNotice(sessionId, "Could not switch to " + label + ": " + errorText(e), "error");
    return false;
  }
}

// After a change of the settings or the saved hosts: every session whose encoding is no longer
// the one set gets the new one, and says so. Ended sessions that never had one set are left.
export async function reapplyEncodings(sessions: Record<string, Session>, wantedOf: (s: Session) => string): Promise<void> {
  for (const id of [...applied.keys()]) if (!sessions[id]) applied.delete(id);
  for (const s of Object.values(sessions)) {
    const current = applied.get(s.id);
    const wanted = wantedOf(s);
    if (wanted === (current ?? DEFAULT_ENCODING)) continue;
    if (s.status === "disconnected" && current === undefined) continue;
    if (await applyEncoding(s.id, wanted)) writeNotice(s.id, "Character encoding: " + encodingLabel(wanted));
  }
}

export function forgetEncoding(sessionId: string): void {
  applied.delete(sessionId);
}
