// Pure rules of the file editor: counting, naming, the Run command line and the review request.
import { isLocalSessionRecord } from "../../hosts/model/normalise";

export const MIN_DOCK_WIDTH = 340;
export const MAX_DOCK_WIDTH = 1_100;
export const DEFAULT_DOCK_WIDTH = 540;
export const REVIEW_LIMIT = 60_000;
export const FONT_DEFAULT_PX = 13;
export const FONT_MIN_PX = 11;
export const FONT_MAX_PX = 22;
export const SAVED_BADGE_MS = 2_000;

export function lineCount(text: string): number {
  return text.split("\n").length;
}

// The lower-cased text after the last dot, none for ".env" or a name without a dot.
export function extensionOf(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return undefined;
  return name.slice(dot + 1).toLowerCase();
}

export function clampDockWidth(width: number): number {
  return Math.min(MAX_DOCK_WIDTH, Math.max(MIN_DOCK_WIDTH, Math.round(width)));
}

export function shellQuote(path: string): string {
  return "'" + path.replace(/'/g, "'\\''") + "'";
}

const RUNNERS: Record<string, string> = { js: "node", ts: "npx ts-node", py: "python3", sh: "bash", php: "php" };

export function runCommand(path: string, extension: string | undefined): string {
  return (RUNNERS[extension ?? ""] ?? "cat") + " " + shellQuote(path);
}

// Line and column of the caret, both from 1, from the text before it.
export function caretPosition(text: string, caret: number): { line: number; column: number } {
  const pieces = text.slice(0, caret).split("\n");
  return { line: pieces.length, column: pieces[pieces.length - 1].length + 1 };
}

export const REVIEW_INSTRUCTION =
  "You are an experienced software engineer reviewing a single file. Point out bugs, security problems and risky patterns, and suggest concrete improvements. Be concise, reference line numbers where helpful, and say plainly if you find nothing significant. Only comment on what is actually in the file; do not invent surrounding context.";

export function reviewRequest(path: string, extension: string | undefined, content: string): { text: string; truncated: boolean } {
  const truncated = content.length > REVIEW_LIMIT;
  const lines = ["Please review this file.", "", "Path: " + path];
  if (truncated) lines.push(`Note: only the first ${REVIEW_LIMIT} of ${content.length} characters are included.`);
  lines.push("", "```" + (extension ?? ""), content.slice(0, REVIEW_LIMIT), "```");
  return { text: lines.join("\n"), truncated };
}

// Scratch files go to the host's /tmp, so only a remote shell session gets them.
export function allowsScratch(s: { isLocalFolder?: boolean; protocol?: unknown; host?: string } | undefined): boolean {
  return !!s && !s.protocol && !isLocalSessionRecord(s);
}

export function scratchName(now: number): string {
  return `scratch-${now}.sh`;
}
