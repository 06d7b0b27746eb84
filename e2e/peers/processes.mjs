// Processes the tests watch end.
import { readFileSync } from "node:fs";

// Whether `pid` runs: it exists and has not ended as a zombie waiting for its parent.
export function isRunning(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return false;  // gone, or reaped since it was named
  }
  // pid (comm) state ...: the name may hold spaces and brackets, the state follows the last ")".
  return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
}
