// The one link menu of the page: which link it shows, where, whether a click pinned it, and the
// page-wide hover and close timers.
import { create } from "zustand";
import type { DetectedLink } from "./detect";

export const HOVER_OPEN_MS = 600;
export const LEAVE_CLOSE_MS = 350;
export const HOVER_OFFSET_PX = 14;
export const CLICK_OFFSET_PX = 12;

export interface LinkMenu {
  sessionId: string;
  link: DetectedLink;
  x: number;
  y: number;
  pinned: boolean;
}

interface LinkMenuState {
  menu: LinkMenu | null;
  overMenu: boolean;
}

export const useLinkMenu = create<LinkMenuState>(() => ({ menu: null, overMenu: false }));

let hoverTimer: ReturnType<typeof setTimeout> | null = null;
let closeTimer: ReturnType<typeof setTimeout> | null = null;

function cancelTimers() {
  if (hoverTimer) clearTimeout(hoverTimer);
  if (closeTimer) clearTimeout(closeTimer);
  hoverTimer = closeTimer = null;
}

const sameLink = (m: LinkMenu | null, sessionId: string, l: DetectedLink) =>
  !!m && m.sessionId === sessionId && m.link.index === l.index && m.link.text === l.text;

export function openLinkMenu(menu: LinkMenu): void {
  cancelTimers();
  useLinkMenu.setState({ menu, overMenu: false });
}

export function closeLinkMenu(sessionId?: string): void {
  const m = useLinkMenu.getState().menu;
  if (sessionId !== undefined && m?.sessionId !== sessionId) return;
  cancelTimers();
  useLinkMenu.setState({ menu: null, overMenu: false });
}

export function hoverLink(sessionId: string, link: DetectedLink, x: number, y: number): void {
  cancelTimers();
  const m = useLinkMenu.getState().menu;
  if (m?.pinned || sameLink(m, sessionId, link)) return;
  hoverTimer = setTimeout(() => {
    hoverTimer = null;
    openLinkMenu({ sessionId, link, x, y: y + HOVER_OFFSET_PX, pinned: false });
  }, HOVER_OPEN_MS);
}

function closeLater() {
  if (closeTimer) clearTimeout(closeTimer);
  closeTimer = setTimeout(() => {
    closeTimer = null;
    const s = useLinkMenu.getState();
    if (s.menu && !s.menu.pinned && !s.overMenu) useLinkMenu.setState({ menu: null });
  }, LEAVE_CLOSE_MS);
}

export function leaveLink(): void {
  if (hoverTimer) clearTimeout(hoverTimer);
  hoverTimer = null;
  closeLater();
}

export function pointerOverMenu(over: boolean): void {
  useLinkMenu.setState({ overMenu: over });
  if (over) {
    if (closeTimer) clearTimeout(closeTimer);
    closeTimer = null;
  } else closeLater();
}
