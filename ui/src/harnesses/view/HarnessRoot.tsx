// Mounted at the page root: while the service is on, the panel, the strip in the session tools
// and the harness command pack among their packs.
import { useEffect } from "react";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { type ExtraPack, usePackExtras } from "../../tools/store/packs";
import { harnessCommandPack } from "../store/panel";
import { HarnessPanel } from "./HarnessPanel";
import { HarnessStrip } from "./HarnessStrip";

function packFor(sessionId: string): ExtraPack[] {
  const pack = harnessCommandPack(useTerminalStore.getState().sessions[sessionId]);
  if (!pack) return [];
  return [
    {
      id: pack.id,
      name: pack.name,
      description: pack.description,
      defaultEnabled: true,
      commands: pack.commands,
      run: async (command) => void (await pack.run(command)),
      typed: async (command) => useTerminalStore.getState().typeAtPrompt(sessionId, pack.typed(command)),
    },
  ];
}

export function HarnessRoot() {
  const on = useServiceEnabled("stack-harnesses");
  useEffect(() => {
    if (!on) return;
    const extras = usePackExtras.getState();
    extras.setSlots({ strip: HarnessStrip });
    const drop = extras.addProvider(packFor);
    return () => {
      drop();
      if (usePackExtras.getState().slots.strip === HarnessStrip) usePackExtras.getState().setSlots({ strip: undefined });
    };
  }, [on]);
  return on ? <HarnessPanel /> : null;
}
