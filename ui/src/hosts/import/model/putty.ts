// PuTTY's saved sessions: the .reg export of its registry key, and sessions to found hosts.
import { emptyBatch, type ImportBatch, type ImportCandidate, type PuttySession } from "./types";
import { importPort, parseImportAddress, withoutBom } from "./shared";

// Where PuTTY keeps its saved sessions under HKEY_CURRENT_USER.
export const PUTTY_SESSIONS_KEY = "Software\\SimonTatham\\PuTTY\\Sessions";
const SECTION_PREFIX = `hkey_current_user\\${PUTTY_SESSIONS_KEY}\\`.toLowerCase();

// Percent escapes read as UTF-8; a "%" that starts no escape stands for itself.
export function decodeRegName(name: string): string {
  try {
    return decodeURIComponent(name.replace(/%(?![0-9a-fA-F]{2})/g, "%25"));
  } catch {
    return name;
  }
}

const unescape = (s: string) => s.replace(/\\(.)/gs, "$1");
const VALUE_LINE = /^"((?:[^"\\]|\\.)*)"\s*=\s*(.*)$/s;
const TEXT_DATA = /^"((?:[^"\\]|\\.)*)"$/s;
const DWORD_DATA = /^dword:([0-9a-fA-F]{8})$/i;

function joinedLines(text: string): string[] {
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i];
    while (line.endsWith("\\") && !line.startsWith('"') && i + 1 < lines.length) line = line.slice(0, -1) + lines[++i];
    out.push(line);
  }
  return out;
}

const TEXT_VALUES: Record<string, "hostName" | "userName" | "protocol" | "keyFile" | "serialLine"> = {
  HostName: "hostName",
  UserName: "userName",
  Protocol: "protocol",
  PublicKeyFile: "keyFile",
  SerialLine: "serialLine",
};
const NUMBER_VALUES: Record<string, "port" | "serialSpeed"> = { PortNumber: "port", SerialSpeed: "serialSpeed" };

export function readPuttyReg(input: string): PuttySession[] {
  const sessions: PuttySession[] = [];
  let current: PuttySession | undefined;
  for (const line of joinedLines(withoutBom(input))) {
    if (line.startsWith("[")) {
      current = undefined;
      if (!line.endsWith("]")) continue;
      const path = line.slice(1, -1);
      if (!path.toLowerCase().startsWith(SECTION_PREFIX)) continue;
      const sub = path.slice(SECTION_PREFIX.length);
      if (sub === "" || sub.includes("]") || sub.includes("\\")) continue;
      current = { name: decodeRegName(sub), hostName: "", userName: "", protocol: "", keyFile: "", serialLine: "" };
      sessions.push(current);
      continue;
    }
    if (!current) continue;
    const value = VALUE_LINE.exec(line);
    if (!value) continue;
    const name = unescape(value[1]);
    const textData = TEXT_DATA.exec(value[2]);
    const dword = DWORD_DATA.exec(value[2]);
    const data = textData ? unescape(textData[1]) : dword ? parseInt(dword[1], 16) : undefined;
    if (data === undefined) continue;
    const textKey = TEXT_VALUES[name];
    const numberKey = NUMBER_VALUES[name];
    if (textKey && typeof data === "string") current[textKey] = data;
    else if (numberKey) {
      const n = typeof data === "number" ? data : Number(data.trim());
      if (data !== "" && Number.isFinite(n)) current[numberKey] = n;
    }
  }
  return sessions;
}

export function puttySessionsToBatch(sessions: PuttySession[]): ImportBatch {
  const batch = emptyBatch();
  sessions.forEach((s, index) => {
    if (s.name === "Default Settings") return;
    const protocol = (s.protocol || "ssh").toLowerCase();
    const base = { key: `putty-${index}`, name: s.name, group: "PuTTY", tags: ["putty"] };
    if (protocol === "serial") {
      if (s.serialLine === "") return;
      batch.candidates.push({
        ...base,
        host: s.serialLine,
        port: 0,
        username: "",
        protocol: "serial",
        baudRate: s.serialSpeed ?? 9600,
      });
      return;
    }
    if (protocol !== "ssh" && protocol !== "telnet") {
      if (s.hostName.trim() !== "") batch.skipped.push({ name: s.name, reason: `${protocol} connections aren't supported` });
      return;
    }
    const address = parseImportAddress(s.hostName);
    if (address.host === "") return;
    const telnet = protocol === "telnet";
    const candidate: ImportCandidate = {
      ...base,
      host: address.host,
      port: importPort(s.port, address.port ?? (telnet ? 23 : 22)),
      username: s.userName || address.user || "",
      protocol: telnet ? "telnet" : "ssh",
    };
    if (!telnet && s.keyFile !== "") candidate.keyPath = s.keyFile;
    batch.candidates.push(candidate);
  });
  return batch;
}
