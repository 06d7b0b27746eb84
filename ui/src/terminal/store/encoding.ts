// A session's character encoding: the host's, else its terminal profile's, else UTF-8; set in
// the core just before the session is created, and only when it differs from what was set.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import type { SavedHost } from "../../hosts/model/normalise";
import type { Settings } from "../../shell/model/settings";
import { normaliseProfileList, profileOfHost } from "../model/profiles";
import { writeNotice } from "../widget/registry";
import { errorText } from "./failure";

export const DEFAULT_ENCODING = "utf-8";
export const ENCODINGS: readonly (readonly [string, string])[] = [
  ["utf-8", "UTF-8"],
  ["iso-8859-1", "ISO-8859-1 (Latin-1)"],
  ["iso-8859-15", "ISO-8859-15 (Latin-9)"],
  ["windows-1252", "Windows-1252"],
  ["iso-8859-2", "ISO-8859-2 (Latin-2)"],
  ["windows-1250", "Windows-1250"],
  ["iso-8859-5", "ISO-8859-5"],
  ["windows-1251", "Windows-1251"],
  ["koi8-r", "KOI8-R"],
  ["koi8-u", "KOI8-U"],
  ["ibm866", "CP866"],
  ["iso-8859-7", "ISO-8859-7"],
  ["windows-1253", "Windows-1253"],
  ["iso-8859-9", "ISO-8859-9 (Latin-5)"],
  ["windows-1254", "Windows-1254"],
  ["iso-8859-8", "ISO-8859-8"],
  ["windows-1255", "Windows-1255"],
  ["iso-8859-6", "ISO-8859-6"],
  ["windows-1256", "Windows-1256"],
  ["windows-1257", "Windows-1257"],
  ["windows-1258", "Windows-1258"],
  ["windows-874", "Windows-874 (TIS-620)"],
  ["shift_jis", "Shift_JIS"],
  ["euc-jp", "EUC-JP"],
  ["gbk", "GBK"],
  ["gb18030", "GB18030"],
  ["big5", "Big5"],
  ["euc-kr", "EUC-KR"],
];

export function validEncoding(v: unknown): string | undefined {
  const id = typeof v === "string" ? v.trim().toLowerCase() : "";
  return ENCODINGS.some(([e]) => e === id) ? id : undefined;
}

export function encodingOfHost(host: SavedHost | undefined, settings: Settings): string {
  const own = validEncoding(host?.encoding);
  if (own) return own;
  const profiles = normaliseProfileList(settings.terminalProfiles);
  const groups = settings.groupTerminalProfiles as Record<string, string> | undefined;
  return validEncoding(profileOfHost(host, profiles, groups)?.encoding) ?? DEFAULT_ENCODING;
}

const applied = new Map<string, string>();

export async function applyEncoding(sessionId: string, encoding: string): Promise<void> {
  const current = applied.get(sessionId) ?? DEFAULT_ENCODING;
  if (encoding === DEFAULT_ENCODING && current === DEFAULT_ENCODING) return;
  if (!isDesktop()) return;
  try {
    await invokeCommand("set_terminal_encoding", { sessionId, encoding });
    if (encoding === DEFAULT_ENCODING) applied.delete(sessionId);
    else applied.set(sessionId, encoding);
  } catch (e) {
    const label = ENCODINGS.find(([id]) => id === encoding)?.[1] ?? encoding;
    writeNotice(sessionId, "Could not switch to " + label + ": " + errorText(e), "error");
  }
}

export function forgetEncoding(sessionId: string): void {
  applied.delete(sessionId);
}
