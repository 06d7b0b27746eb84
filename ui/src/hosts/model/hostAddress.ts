// The address label of a saved host, as its row and tooltips show it.
import { serialLineText } from "../../terminal/model/records";
import type { SavedHost } from "./normalise";
import { serialOf } from "./hostForm";

export function formatHostAddress(host: SavedHost): string {
  const addr = typeof host.host === "string" ? host.host : "";
  const port = Number(host.port) || 0;
  if (host.protocol === "serial") return addr + " · " + serialLineText(serialOf(host));
  if (host.protocol === "telnet") return "telnet " + addr + (port && port !== 23 ? ":" + port : "");
  const user = typeof host.username === "string" && host.username ? host.username + "@" : "";
  return user + addr + (port && port !== 22 ? ":" + port : "");
}
