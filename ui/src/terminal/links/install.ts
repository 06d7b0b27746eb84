// The link provider on every terminal: a wrapped line is joined back (a few rows each way) and
// its links are mapped to cells; hovering opens the link menu, the modifier click acts.
import type { IBufferLine, ILink, Terminal } from "@xterm/xterm";
import { terminalHooks } from "../widget/registry";
import { isMacPlatform, isOpenClick, linkTooltip } from "../widget/webLinks";
import { useTerminalStore } from "../store";
import { detectLinks, type DetectedLink } from "./detect";
import { CLICK_OFFSET_PX, closeLinkMenu, hoverLink, leaveLink, openLinkMenu } from "./linkMenu";
import { openPathLink } from "./actions";

export const ROWS_BACK = 20;
export const ROWS_JOINED = 40;

const windowsPage = () => typeof navigator !== "undefined" && /win/i.test(navigator.platform || "");

// The logical line around buffer row `y` (0-based): its first row and its text.
export function logicalLine(line: (y: number) => Pick<IBufferLine, "isWrapped" | "translateToString"> | undefined, y: number) {
  let first = y;
  while (first > 0 && y - first < ROWS_BACK && line(first)?.isWrapped) first--;
  let text = "";
  for (let r = first; r < first + ROWS_JOINED; r++) {
    const l = line(r);
    if (!l || (r > first && !l.isWrapped)) break;
    text += l.translateToString(false);
  }
  return { first, text: text.replace(/\s+$/, "") };
}

export function linkRange(first: number, cols: number, index: number, length: number) {
  const end = index + length - 1;
  return {
    start: { x: (index % cols) + 1, y: first + Math.floor(index / cols) + 1 },
    end: { x: (end % cols) + 1, y: first + Math.floor(end / cols) + 1 },
  };
}

function provide(id: string, term: Terminal, row: number): ILink[] {
  const buf = term.buffer.active;
  const y = row - 1;
  const here = buf.getLine(y);
  if (!here) return [];
  if (!here.isWrapped && !buf.getLine(y + 1)?.isWrapped && !/[./:]/.test(here.translateToString(true))) return [];
  const { first, text } = logicalLine((r) => buf.getLine(r), y);
  const s = useTerminalStore.getState().sessions[id] as { isLocalFolder?: unknown } | undefined;
  const links = detectLinks(text, s?.isLocalFolder === true && windowsPage());
  const mac = isMacPlatform();
  const tip = linkTooltip(mac);
  return links
    .map((l) => ({ l, range: linkRange(first, term.cols, l.index, l.text.length) }))
    .filter(({ range }) => range.start.y <= row && range.end.y >= row)
    .map(({ l, range }) => ({
      range,
      text: l.text,
      decorations: { underline: true, pointerCursor: true },
      activate: (e: MouseEvent) => {
        if (isOpenClick(e, mac)) activate(id, l, e);
      },
      hover: (e: MouseEvent) => {
        if (term.element) term.element.title = tip;
        hoverLink(id, l, e.clientX, e.clientY);
      },
      leave: () => {
        if (term.element?.title === tip) term.element.removeAttribute("title");
        leaveLink();
      },
    }));
}

function activate(id: string, l: DetectedLink, e: MouseEvent) {
  if (l.kind === "path") void openPathLink(id, l);
  else openLinkMenu({ sessionId: id, link: l, x: e.clientX, y: e.clientY + CLICK_OFFSET_PX, pinned: true });
}

let installed = false;

export function installLinks(): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate((id, term) => {
    const reg = term.registerLinkProvider({ provideLinks: (row, done) => done(provide(id, term, row)) });
    return () => {
      reg.dispose();
      closeLinkMenu(id);
    };
  });
}
