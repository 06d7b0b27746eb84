// What the terminal pane sets up once at page start, for every terminal.
import { installHighlights } from "../highlights/install";

export function installTerminalPane(): void {
  installHighlights();
}
