// The web preview in the main window: the launcher's store, the way a target becomes an
// address (reusing or starting a forward), opening the window or the system browser, and
// screenshots handed to Viruz.
import { create } from "zustand";
import { invokeCommand, isDesktop, listenEvent } from "../../bridge/bridge";
import { forwardsStore, startForward } from "../../forwards/store/forwardsStore";
import { isRemoteSshSession, sessionName, type Forward, type SessionLike } from "../../forwards/model/tunnels";
import { isServiceOn } from "../../shell/store/services";
import { isLocalSessionRecord } from "../../hosts/model/normalise";
import { useTerminalStore } from "../../terminal/store";
import {
  WEB_PREVIEW_SERVICE,
  checkPreviewPort,
  kEnterAddress,
  kNotDesktop,
  kPickSession,
  kServiceOff,
  normalizePreviewAddress,
  normalizePreviewPath,
  portPreviewTitle,
  previewDevice,
  reusableForward,
  screenshotAttachment,
  type PreviewTarget,
  type ScreenshotPayload,
  type ZuzizAttachment,
} from "../model/preview";

export interface PreviewLauncherState {
  open: boolean;
  sessionId: string | null;
  show: (sessionId?: string | null) => void;
  hide: () => void;
}

export const previewLauncherStore = create<PreviewLauncherState>((set) => ({
  open: false,
  sessionId: null,
  show: (sessionId) => {
    if (!isServiceOn(WEB_PREVIEW_SERVICE)) return;
    set({ open: true, sessionId: sessionId ?? null });
  },
  hide: () => set({ open: false, sessionId: null }),
}));

// The Viruz's message composer takes what is pending here and clears it.
export interface ZuzizAttachmentState {
  pending: ZuzizAttachment | null;
  setPending: (a: ZuzizAttachment | null) => void;
}

export const zuzizAttachmentStore = create<ZuzizAttachmentState>((set) => ({
  pending: null,
  setPending: (a) => set({ pending: a }),
}));

// A session on this computer: a local folder, or a host that is this computer.
export function isLocalSession(s: SessionLike): boolean {
  return isLocalSessionRecord({ ...s, protocol: undefined });
}

export function isPreviewCandidate(s: SessionLike): boolean {
  return s.status === "connected" && !s.protocol && (isRemoteSshSession(s) || isLocalSession(s));
}

export interface ResolvedTarget {
  url: string;
  forward: Forward | null;
}

export async function resolvePreviewTarget(target: PreviewTarget): Promise<ResolvedTarget> {
  if (target.kind === "url") {
    const url = normalizePreviewAddress(target.url);
    if (!url) throw new Error(kEnterAddress);
    return { url, forward: null };
  }
  const bad = checkPreviewPort(target.remotePort);
  if (bad) throw new Error(bad);
  const path = normalizePreviewPath(target.path);
  const host = target.remoteHost.trim() || "localhost";
  const session = useTerminalStore.getState().sessions[target.sessionId] as SessionLike | undefined;
  if (session && isLocalSession(session) && !session.protocol)
    return { url: `http://${host}:${target.remotePort}${path}`, forward: null };
  if (!session || !isRemoteSshSession(session)) throw new Error(kPickSession);
  if (session.status !== "connected") throw new Error(sessionName(session) + " is not connected.");
  let forward = reusableForward(forwardsStore.getState().forwards, session.id, host, target.remotePort);
  if (!forward) {
    const localPort = await invokeCommand<number>("web_preview_free_port");
    forward = await startForward(session.id, { kind: "local", localPort, remoteHost: host, remotePort: target.remotePort });
  }
  return { url: `http://127.0.0.1:${forward.localPort}${path}`, forward };
}

export interface OpenPreviewOptions {
  device?: string | null;
  external?: boolean;
}

export async function openWebPreview(target: PreviewTarget, options: OpenPreviewOptions = {}): Promise<string> {
  if (!isServiceOn(WEB_PREVIEW_SERVICE)) throw new Error(kServiceOff);
  if (!isDesktop()) throw new Error(kNotDesktop);
  const { url } = await resolvePreviewTarget(target);
  if (options.external) {
    await invokeCommand("open_external_url", { url });
    return url;
  }
  const device = previewDevice(options.device);
  let title = url;
  if (target.kind === "port") {
    const s = useTerminalStore.getState().sessions[target.sessionId];
    const name = s ? (s.customName ?? "").trim() || s.host || s.name : null;
    title = portPreviewTitle(name, target.remotePort, normalizePreviewPath(target.path));
  }
  await invokeCommand("web_preview_open", { url, width: device.width, height: device.height, title });
  return url;
}

let listening = false;

// Once per page life: screenshots meant for Viruz become its pending attachment.
export function installScreenshotListener(): void {
  if (listening || !isDesktop() || !isServiceOn(WEB_PREVIEW_SERVICE)) return;
  listening = true;
  void listenEvent<ScreenshotPayload>("web-preview-screenshot", (s) => {
    if (!s?.attach || !isServiceOn(WEB_PREVIEW_SERVICE)) return;
    zuzizAttachmentStore.getState().setPending(screenshotAttachment(s));
    // The Viruz panel opens itself on a pending attachment once it exists.
  });
}
