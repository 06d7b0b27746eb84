// What the terminal pane sets up once at page start, for every terminal.
import { installHighlights } from "../highlights/install";
import { installLinks } from "../links/install";
import { installClipboardKeys } from "./clipboard";

export function installTerminalPane(): void {
  installHighlights();
  installLinks();
  installClipboardKeys();
}
