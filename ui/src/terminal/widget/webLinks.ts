// Web addresses in the output become links: hovering shows how to open one, and the modifier
// click (Cmd on macOS, Ctrl elsewhere) opens it.
import type { Terminal } from "@xterm/xterm";
import { WebLinksAddon } from "@xterm/addon-web-links";

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /mac/i.test(navigator.platform || navigator.userAgent);
}

export function linkTooltip(mac: boolean): string {
  return (mac ? "Cmd" : "Ctrl") + "+click to open";
}

export function isOpenClick(e: { ctrlKey: boolean; metaKey: boolean }, mac: boolean): boolean {
  return mac ? e.metaKey : e.ctrlKey;
}

// Loads the add-on; `open` is called with the address of a modifier click. Returns the clean-up.
export function loadWebLinks(term: Terminal, open: (url: string) => void, mac = isMacPlatform()): () => void {
  const tip = linkTooltip(mac);
  const addon = new WebLinksAddon(
    (event, uri) => {
      if (isOpenClick(event, mac)) open(uri);
    },
    {
      hover: () => {
        if (term.element) term.element.title = tip;
      },
      leave: () => {
        if (term.element?.title === tip) term.element.removeAttribute("title");
      },
    },
  );
  term.loadAddon(addon);
  return () => addon.dispose();
}
