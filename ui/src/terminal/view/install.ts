// What the terminal pane sets up once at page start, for every terminal.
import { installHighlights } from "../highlights/store/install";
import { installLinks } from "../links/store/install";
import { installClipboardKeys } from "./clipboard";
import { installClipboardRequests } from "../store/clipboardRequests";
import { installTransferWatchers } from "../transfers/store/watcher";

export function installTerminalPane(): void {
  installHighlights();
  installLinks();
  installClipboardKeys();
  installClipboardRequests();
  installTransferWatchers();
}
