// The jump from a search result to its setting: the page that holds it (or the Services page
// when its service is off), then the control itself, scrolled into view, marked and focused.
import type { SettingsPageId } from "../model/settingsPages";
import { serviceById } from "../model/services";
import { isServiceOn } from "./services";
import { settingsContent, settingsNav } from "./settingsNav";

export const FIND_RETRY_MS = 25;
export const FIND_TRIES = 20;
export const FOUND_MARK_MS = 2_000;
export const FOUND_CLASS = "settings-found";

// What a jump needs of a search entry.
export interface SettingJumpEntry {
  id: string;
  page: SettingsPageId;
  label: string;
  service?: string;
}

interface JumpTarget {
  id: string;
  label: string;
}

let showing: ReturnType<typeof setTimeout> | null = null;
let unmarking: ReturnType<typeof setTimeout> | null = null;

export function jumpToSetting(entry: SettingJumpEntry): void {
  const service = entry.service ? serviceById(entry.service) : undefined;
  if (service && !isServiceOn(service.id)) {
    settingsNav.getState().showServices(service.id);
    showTarget({ id: "service:" + service.id, label: service.name });
    return;
  }
  settingsNav.getState().setPage(entry.page);
  showTarget(entry);
}

// A jump still looking for its target, and a pending unmark, end with the search that made them.
export function cancelSettingsJump(): void {
  if (showing) clearTimeout(showing);
  if (unmarking) clearTimeout(unmarking);
  showing = unmarking = null;
}

// The page may still be rendering: look on the next turn, then again every 25 ms.
function showTarget(target: JumpTarget): void {
  if (showing) clearTimeout(showing);
  let tries = 0;
  const attempt = () => {
    showing = null;
    tries++;
    const container = settingsContent();
    const el = container && findSettingElement(container, target);
    if (el) {
      markFound(el);
      return;
    }
    if (tries < FIND_TRIES) showing = setTimeout(attempt, FIND_RETRY_MS);
  };
  showing = setTimeout(attempt, 0);
}

function markFound(el: HTMLElement): void {
  el.scrollIntoView({ block: "center" });
  for (const other of document.querySelectorAll("." + FOUND_CLASS)) other.classList.remove(FOUND_CLASS);
  el.classList.add(FOUND_CLASS);
  if (unmarking) clearTimeout(unmarking);
  unmarking = setTimeout(() => {
    unmarking = null;
    el.classList.remove(FOUND_CLASS);
  }, FOUND_MARK_MS);
  settingControl(el)?.focus({ preventScroll: true });
}

export function findSettingElement(container: HTMLElement, target: JumpTarget): HTMLElement | null {
  for (const el of container.querySelectorAll<HTMLElement>("[data-setting-id]")) {
    if (el.dataset.settingId === target.id) return el;
  }
  const found = elementWithText(container, target.label.trim().toLowerCase());
  return found ? widen(container, found) : null;
}

function elementWithText(container: HTMLElement, wanted: string): HTMLElement | null {
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest("option, select")) continue;
    if ((node.textContent ?? "").trim().toLowerCase() === wanted) return parent;
  }
  for (const el of container.querySelectorAll<HTMLElement>("label, h3, button, span")) {
    if ((el.textContent ?? "").trim().toLowerCase() === wanted) return el;
  }
  return null;
}

// From the text found to the block that holds its setting.
function widen(container: HTMLElement, el: HTMLElement): HTMLElement {
  const marked = el.closest<HTMLElement>("[data-setting-id]");
  if (marked && container.contains(marked) && marked !== container) return marked;
  if (/^H[1-4]$/.test(el.tagName)) {
    const section = el.closest("section");
    return section && container.contains(section) ? section : el;
  }
  let at = el;
  for (let i = 0; i < 5; i++) {
    const parent = at.parentElement;
    if (!parent || parent === container || parent.tagName === "SECTION") break;
    if (parent.querySelectorAll("label, h3").length > 1) break;
    at = parent;
  }
  return at;
}

const FOCUSABLE_CONTROL = [
  'input:not([type="hidden"]):not(:disabled)',
  "select:not(:disabled)",
  "textarea:not(:disabled)",
  '[role="switch"]:not(:disabled)',
  '[role="radio"][tabindex="0"]:not(:disabled)',
  '[role="radiogroup"] [tabindex="0"]:not(:disabled)',
].join(", ");

export function settingControl(el: HTMLElement): HTMLElement | null {
  if (/^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(el.tagName)) return el;
  const first = el.querySelector<HTMLElement>(FOCUSABLE_CONTROL);
  if (first) return first;
  const buttons = el.querySelectorAll<HTMLElement>("button:not(:disabled)");
  return buttons.length > 0 ? buttons[buttons.length - 1] : null;
}
