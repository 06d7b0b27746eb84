// What a program asks of the clipboard with OSC 52 (the data after "52;"): a write with its
// text, a read (never allowed), or a request too large, malformed or ignored.
export type Osc52Request =
  | { kind: "ignored" }
  | { kind: "read" }
  | { kind: "tooLarge" }
  | { kind: "malformed" }
  | { kind: "write"; text: string };

export const OSC52_MAX_ENCODED = 699_055;
export const OSC52_MAX_TEXT = 524_288;
export const OSC52_PREVIEW_CHARS = 120;

const SELECTORS = /^[cpqs0-7]*$/;
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

export function readOsc52(data: string): Osc52Request {
  const cut = data.indexOf(";");
  if (cut < 0 || !SELECTORS.test(data.slice(0, cut))) return { kind: "ignored" };
  const body = data.slice(cut + 1);
  if (body === "?") return { kind: "read" };
  if (body.length > OSC52_MAX_ENCODED) return { kind: "tooLarge" };
  if (!BASE64.test(body) || body.length % 4 === 1) return { kind: "malformed" };
  let binary: string;
  try {
    binary = atob(body);
  } catch {
    return { kind: "malformed" };
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const text = new TextDecoder("utf-8").decode(bytes);
  if (text.length > OSC52_MAX_TEXT) return { kind: "tooLarge" };
  return { kind: "write", text };
}

export type Osc52Setting = "ask" | "allow" | "off";

export function osc52Setting(terminalIo: unknown): Osc52Setting {
  const v = (terminalIo as { osc52?: unknown } | null | undefined)?.osc52;
  return v === "allow" || v === "off" ? v : "ask";
}

const characters = (count: number) => count.toLocaleString() + (count === 1 ? " character" : " characters");

export const READ_REFUSED = "A program asked to read your clipboard. Quenvel never allows that.";
export const TOO_MUCH = "A program tried to copy too much text to your clipboard";
export const COPY_FAILED = "The program's copy to the clipboard didn't work (is Quenvel in front?)";
export const ALWAYS_ALLOW_TIP = "Change in Settings > Terminal";

export const copiedNotice = (count: number) => "The program copied " + characters(count) + " to your clipboard";
export const requestQuestion = (count: number) => "A program in this terminal wants to copy " + characters(count) + " to your clipboard.";
export const requestPreview = (text: string) => text.slice(0, OSC52_PREVIEW_CHARS).replace(/\s+/g, " ");
