// The settings page's card for teams: the way to the Teams window (the settings close first, so
// the window is not under them).
import { Button } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { cloudDialogs } from "../store/cloudWindows";

export function TeamsCard({ closeSettings }: { closeSettings: () => void }) {
  const on = useServiceEnabled("teams");
  const open = () => {
    closeSettings();
    cloudDialogs.getState().show("teams");
  };
  return (
    <div data-setting-id="teams" className="flex flex-col gap-2 rounded border border-line p-3">
      <p className="text-sm font-medium">Teams</p>
      <p className="text-xs text-muted">{on ? "Share hosts with teammates without sharing personal passwords." : "Switch on Teams under Services to use it."}</p>
      <div>
        <Button size="sm" disabled={!on} onClick={open}>
          Open Teams
        </Button>
      </div>
    </div>
  );
}
