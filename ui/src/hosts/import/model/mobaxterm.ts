// MobaXterm bookmarks, from a .mxtsessions export or MobaXterm.ini.
import { emptyBatch, type ImportBatch, type ImportCandidate } from "./types";
import { importPort, withoutBom } from "./shared";

const ESCAPES: [string, string][] = [
  ["__PTVIRG__", ";"],
  ["__DBLQUO__", '"'],
  ["__PIPE__", "|"],
  ["__PERCENT__", "%"],
  ["__DIEZE__", "#"],
  ["_CurrentDrive_:", "C:"],
];

export function decodeMobaText(text: string): string {
  let out = text;
  for (const [from, to] of ESCAPES) out = out.split(from).join(to);
  return out.trim();
}

const TYPE_NAMES = [
  "SSH", "Telnet", "Rsh", "XDMCP", "RDP", "VNC", "FTP", "SFTP", "Serial", "File", "Shell", "Browser", "Mosh",
  "AWS S3", "WSL",
];

const BOOKMARKS = /^bookmarks(_[0-9]+)?$/i;

export function readMobaxterm(input: string): ImportBatch {
  const batch = emptyBatch();
  let inBookmarks = false;
  let anyBookmarks = false;
  let group: string | undefined;
  let count = 0;
  for (const raw of withoutBom(input).split(/\r\n|\n|\r/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith(";")) continue;
    if (line.startsWith("[") && line.endsWith("]")) {
      inBookmarks = BOOKMARKS.test(line.slice(1, -1));
      anyBookmarks ||= inBookmarks;
      group = undefined;
      continue;
    }
    if (!inBookmarks) continue;
    const eq = line.indexOf("=", 1);
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    const value = line.slice(eq + 1).trim();
    if (key === "SubRep") {
      const parts = decodeMobaText(value)
        .split("\\")
        .map((p) => p.trim())
        .filter((p) => p !== "");
      group = parts.length > 0 ? parts.join("/") : undefined;
      continue;
    }
    if (key === "ImgNum" || !value.startsWith("#")) continue;
    count++;
    const name = decodeMobaText(key);
    const fields = (value.split("#")[2] ?? "").split("%");
    const type = (fields[0] ?? "").trim();
    if (type !== "0" && type !== "1") {
      const known = /^[0-9]+$/.test(type) ? TYPE_NAMES[Number(type)] : undefined;
      const reason = known ? `${known} sessions aren't supported` : "This kind of sessions aren't supported";
      batch.skipped.push({ name, reason });
      continue;
    }
    const host = decodeMobaText(fields[1] ?? "");
    if (host === "") {
      batch.skipped.push({ name, reason: "No host name" });
      continue;
    }
    const ssh = type === "0";
    const candidate: ImportCandidate = {
      key: `moba-${count}`,
      name,
      host,
      port: importPort(fields[2], ssh ? 22 : 23),
      username: decodeMobaText(fields[3] ?? ""),
      protocol: ssh ? "ssh" : "telnet",
      tags: ["mobaxterm"],
    };
    if (group !== undefined) candidate.group = group;
    const notes: string[] = [];
    if (ssh) {
      const keyFile = decodeMobaText(fields[14] ?? "");
      if (keyFile.includes("_ProfileDir_") || keyFile.includes("_MyDocuments_"))
        notes.push(`Key file ${keyFile} uses a MobaXterm folder; pick it again after importing.`);
      else if (keyFile !== "") candidate.keyPath = keyFile;
      const proxy = (fields[19] ?? "").trim();
      if (proxy !== "" && proxy !== "0") notes.push("The proxy or gateway setting isn't imported.");
      const startup = decodeMobaText(fields[7] ?? "");
      if (startup !== "") candidate.startupCommand = startup;
    }
    if (notes.length > 0) candidate.notes = notes;
    batch.candidates.push(candidate);
  }
  if (!anyBookmarks) batch.warnings.push("No MobaXterm bookmarks were found in this file.");
  return batch;
}
