// What the web preview works with: device sizes, the addresses and paths as typed, the
// forward a preview can reuse, window titles, and the remembered settings.
import type { Forward } from "../../forwards/model/tunnels";

export const WEB_PREVIEW_SERVICE = "web-preview";
export const kServiceOff = "Switch on the Web preview service first.";
export const kNotDesktop = "Web preview is available in the Quenvel desktop app.";
export const kEnterAddress = "Enter an address.";
export const kEnterPort = "Enter the port the web app listens on.";
export const kBadPreviewPort = "Ports are between 1 and 65535.";
export const kPickSession = "Pick a connected SSH session.";

export interface PreviewDevice {
  id: string;
  label: string;
  width: number;
  height: number;
}

// The first row is the fallback for an id not in the table.
export const previewDevices: readonly PreviewDevice[] = [
  { id: "desktop", label: "Desktop", width: 1280, height: 800 },
  { id: "laptop", label: "Laptop", width: 1440, height: 900 },
  { id: "tablet", label: "Tablet", width: 820, height: 1180 },
  { id: "phone", label: "Phone", width: 390, height: 844 },
  { id: "phone-small", label: "Small phone", width: 360, height: 740 },
];

export function previewDevice(id: string | null | undefined): PreviewDevice {
  return previewDevices.find((d) => d.id === id) ?? previewDevices[0];
}

export type PreviewTarget =
  | { kind: "url"; url: string }
  | { kind: "port"; sessionId: string; remotePort: number; remoteHost: string; path: string };

export interface RecentPreview {
  port: number;
  path?: string;
}

export interface WebPreviewSettings {
  device?: string;
  recent?: Record<string, RecentPreview>;
}

// What the core injects into a preview window's toolbar view.
export interface PreviewStart {
  label: string;
  url: string;
}

// A failure as the user reads it: a command's error text, or the error's message.
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

export function isPreviewStart(v: unknown): v is PreviewStart {
  const o = v as PreviewStart | null;
  return !!o && typeof o === "object" && typeof o.label === "string" && typeof o.url === "string";
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

export function normalizePreviewAddress(text: string): string {
  const t = text.trim();
  if (t === "") return "";
  return SCHEME.test(t) ? t : "http://" + t;
}

export function normalizePreviewPath(text: string | null | undefined): string {
  const t = (text ?? "").trim();
  if (t === "" || t === "/") return "/";
  return t.startsWith("/") ? t : "/" + t;
}

// The port field keeps digits only, five at most.
export function portFieldText(text: string): string {
  return text.replace(/\D/g, "").slice(0, 5);
}

export function checkPreviewPort(port: number): string | null {
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? null : kBadPreviewPort;
}

const LOOPBACK = new Set(["localhost", "127.0.0.1", "::1"]);

export function sameForwardHost(a: string, b: string): boolean {
  const x = a.trim().toLowerCase();
  const y = b.trim().toLowerCase();
  return x === y || (LOOPBACK.has(x) && LOOPBACK.has(y));
}

// The first local forward of the session to that server port and host.
export function reusableForward(forwards: readonly Forward[], sessionId: string, host: string, port: number): Forward | null {
  return forwards.find((f) => f.sessionId === sessionId && f.kind === "local" && f.remotePort === port && sameForwardHost(f.remoteHost, host)) ?? null;
}

// A port preview's window title: the session's name or host, the port, and the path unless "/".
export function portPreviewTitle(sessionName: string | null, port: number, path: string): string {
  return (sessionName || "server") + ":" + port + (path === "/" ? "" : path);
}

export function deviceOptionLabel(d: PreviewDevice, launcher: boolean): string {
  return launcher ? `${d.label} (${d.width}x${d.height})` : `${d.label} ${d.width}x${d.height}`;
}

// The settings after a successful preview: the size used and, for a server port, the host's
// last port and path.
export function rememberPreview(
  prev: WebPreviewSettings | undefined,
  device: string,
  recent?: { hostId: string; port: number; path: string },
): WebPreviewSettings {
  const next: WebPreviewSettings = { ...(prev ?? {}), device };
  if (recent) {
    const entry: RecentPreview = { port: recent.port };
    const path = normalizePreviewPath(recent.path);
    if (path !== "/") entry.path = path;
    next.recent = { ...(prev?.recent ?? {}), [recent.hostId]: entry };
  }
  return next;
}

// The attachment a screenshot for Viruz becomes.
export interface ScreenshotPayload {
  path: string;
  url: string;
  width: number;
  height: number;
  attach: boolean;
}

export interface ZuzizAttachment {
  label: string;
  text: string;
  image: { path: string; mimeType: string };
}

export function screenshotAttachment(s: ScreenshotPayload): ZuzizAttachment {
  return {
    label: `Screenshot of ${s.url} (${s.width}x${s.height})`,
    text: `Screenshot of the web page ${s.url}, ${s.width}x${s.height} pixels, saved at ${s.path}.`,
    image: { path: s.path, mimeType: "image/png" },
  };
}
