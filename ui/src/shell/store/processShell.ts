// The shell's process restart; loaded only when an install needs it.
import { invokeCommand } from "../../bridge/bridge";

export async function restart(): Promise<void> {
  await invokeCommand("plugin:process|restart");
}
