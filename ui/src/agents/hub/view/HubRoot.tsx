// The agent hub's dialogs, and the tmux list it gives the tools panel.
import { useEffect } from "react";
import { usePackExtras } from "../../../tools/store/packs";
import { AgentsDialog } from "./AgentsDialog";
import { ComposerDialog } from "./Composer";
import { TmuxPanel } from "./TmuxPanel";

export function HubRoot() {
  useEffect(() => usePackExtras.getState().setSlots({ tmuxList: TmuxPanel }), []);
  return (
    <>
      <AgentsDialog />
      <ComposerDialog />
    </>
  );
}
