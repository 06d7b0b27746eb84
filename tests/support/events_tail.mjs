// Listens on the core's event socket as a window and keeps every event it gets, one JSON line
// each, in a file (rewritten whole, then renamed); the file exists, empty, once the socket is
// open. For the shell window tests: node --experimental-websocket events_tail.mjs ORIGIN TOKEN FILE
import { renameSync, writeFileSync } from "node:fs";

const [origin, token, file] = process.argv.slice(2);
const lines = [];
const keep = () => {
  writeFileSync(file + ".part", lines.map((l) => l + "\n").join(""));
  renameSync(file + ".part", file);
};
const ws = new WebSocket(origin.replace(/^http/, "ws") + "/events", ["quenvel-events", token]);
ws.onopen = keep;
ws.onmessage = (m) => {
  if (typeof m.data !== "string") return;
  lines.push(m.data);
  keep();
};
ws.onclose = () => process.exit(0);
ws.onerror = (e) => {
  console.error("event socket:", e.message ?? e);
  process.exit(1);
};
