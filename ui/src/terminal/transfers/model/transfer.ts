// In-terminal file transfers: how a transfer shows itself in a session's output, the record of
// the one running in a session, the names received files are saved under, and the texts of the
// transfer panel.
import { formatBytes } from "../../../files/transfer/model/bytes";

export type Protocol = "zmodem" | "trzsz";
export type Direction = "send" | "receive";
export type Stage = "choose" | "running" | "done" | "failed" | "cancelled";

export interface TerminalTransfer {
  id: number;
  sessionId: string;
  protocol: Protocol;
  direction: Direction;
  folder?: boolean;
  stage: Stage;
  filesDone: number;
  bytes: number;
  fileCount?: number;
  total?: number;
  fileName?: string;
  saveDir?: string;
  error?: string;
}

export const BROWSER_DOWNLOADS = "browser-downloads";
export const ZMODEM_BUFFER_LIMIT = 1_048_576;
export const ZMODEM_STALL_MS = 60_000;
export const ZMODEM_STALL_CHECK_MS = 5_000;
export const SEND_SLICE = 65_536;
export const MAX_NUMBERED_NAMES = 99;
export const DONE_NOTICE_MS = 2_800;
export const DONE_REMOVE_MS = 4_000;
export const TRZSZ_TICK_MS = 200;
export const TRZSZ_QUIET_MS = 400;
export const TRZSZ_IDLE_MS = 5_000;

export type Detected =
  | { protocol: "zmodem"; index: number; direction: Direction; header: string }
  | { protocol: "trzsz"; index: number; mode: "R" | "D" | "S" };

const ZMODEM_START = /\*\*\x18B0([01])[0-9a-f]{12}/;
const TRZSZ_START = /::TRZSZ:TRANSFER:([RDS]):\d+\.\d+\.\d+(?::\d{13})?/;

export function detectZmodem(text: string): Detected | null {
  const m = ZMODEM_START.exec(text);
  if (!m) return null;
  // sz asks to send (the page receives), rz says it is ready (the page sends).
  return { protocol: "zmodem", index: m.index, direction: m[1] === "0" ? "receive" : "send", header: m[0] + "\r\n" };
}

export function detectTrzsz(text: string): Detected | null {
  const m = TRZSZ_START.exec(text);
  return m ? { protocol: "trzsz", index: m.index, mode: m[1] as "R" | "D" | "S" } : null;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
const NAME_BYTES = 200;
// Control characters, the characters no file system here or elsewhere takes, and the two
// that mark raw bytes in output.
const UNSAFE = /[\u0000-\u001f\u007f-\u009f<>:|?*"\uFDD0\uFDD1]/g;

// The same cleaning as the core's: a name it would refuse comes out empty.
export function cleanSaveName(given: string): string {
  const last = given.slice(Math.max(given.lastIndexOf("/"), given.lastIndexOf("\\")) + 1);
  let name = last.replace(UNSAFE, "_").trim().replace(/[. ]+$/, "");
  if (name === "") return "";
  const stem = name.split(".")[0].trim();
  if (RESERVED.test(stem)) name = "_" + name;
  const bytes = new TextEncoder().encode(name);
  if (bytes.length <= NAME_BYTES) return name;
  let cut = NAME_BYTES;
  while (cut > 0 && (bytes[cut] & 0xc0) === 0x80) cut--;
  return new TextDecoder().decode(bytes.slice(0, cut));
}

// "report (2).txt": before the last dot when there is one after the first character.
export function numberedName(name: string, n: number): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) + " (" + n + ")" + name.slice(dot) : name + " (" + n + ")";
}

export const unusableNameNotice = (name: string) => "Skipped a file with an unusable name: " + JSON.stringify(name).slice(0, 80);
export const couldNotSave = (name: string, error: string) => "Couldn't save " + name + ": " + error;
export const noFreeName = (name: string) => "Couldn't find a free name for " + name;
export const serverSkipped = (name: string) => "The server skipped " + name;
export const existsQuestion = (name: string, folder: string) => name + " is already in " + folder + ". Replace it with the file from the server?";

export const NOT_BUILTIN_NOTICE = "ZMODEM (rz/sz) works on built-in SSH sessions only. trzsz (trz/tsz) works on every session.";
export const NOT_BUILTIN_REASON = "ZMODEM needs a built-in SSH session";
export const SERVER_STOPPED = "The server stopped waiting";
export const STALLED = "The transfer stalled";
export const USER_ABORTED = "The user aborted a request.";
export const SAVE_FOLDER_TITLE = "Save received files in";

const files = (n: number) => n + (n === 1 ? " file" : " files");

export function doneText(t: Pick<TerminalTransfer, "direction" | "filesDone">): string {
  return (t.direction === "send" ? "Sent " : "Received ") + files(t.filesDone);
}

export function panelTitle(t: Pick<TerminalTransfer, "direction">): string {
  return t.direction === "send" ? "Send files to the server" : "Receive files from the server";
}

export const protocolLabel = (p: Protocol) => (p === "zmodem" ? "ZMODEM" : "trzsz");

export function chooseText(t: Pick<TerminalTransfer, "direction" | "protocol" | "folder">): string {
  if (t.direction === "send") {
    const command = t.protocol === "zmodem" ? "rz" : t.folder ? "trz -d" : "trz";
    return "The server is waiting for " + (t.folder ? "a folder" : "files") + " (" + command + ").";
  }
  return (
    "The server wants to send files (" +
    (t.protocol === "zmodem" ? "sz" : "tsz") +
    "). Choose where to save them; existing files are never replaced without asking."
  );
}

export function chooseButton(t: Pick<TerminalTransfer, "direction" | "folder">): string {
  return t.direction === "send" && !t.folder ? "Choose files…" : "Choose folder…";
}

export function progressText(t: TerminalTransfer): { name: string; amount: string; percent: number | null; count: string } {
  const amount = t.total !== undefined ? formatBytes(t.bytes) + " of " + formatBytes(t.total) : formatBytes(t.bytes);
  const percent = t.total ? Math.min(100, Math.floor((t.bytes * 100) / t.total)) : null;
  const count = t.fileCount !== undefined ? t.filesDone + " of " + t.fileCount + " files" : t.filesDone + " done";
  return { name: t.fileName ?? "Starting…", amount, percent, count: count + (t.saveDir ? " · into " + t.saveDir : "") };
}

export function endText(t: Pick<TerminalTransfer, "stage" | "error" | "direction" | "filesDone">): string {
  if (t.stage === "done") return doneText(t);
  const head = t.stage === "cancelled" ? "Transfer cancelled" : "Transfer failed";
  return t.error ? head + ": " + t.error : head;
}
