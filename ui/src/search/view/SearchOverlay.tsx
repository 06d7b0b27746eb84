// The search overlay, shown from its store in the mode asked for.
import { Dialog } from "../../kit/ui";
import { LogSearch } from "../../logs/view/LogSearch";
import { LOGGING_SERVICE } from "../../logs/model/settings";
import { useServiceEnabled } from "../../shell/store/services";
import { searchOverlay } from "../store/searchOverlay";

export function SearchOverlay() {
  const open = searchOverlay((s) => s.open);
  const mode = searchOverlay((s) => s.mode);
  const hide = searchOverlay((s) => s.hide);
  const logsOn = useServiceEnabled(LOGGING_SERVICE);
  if (!open || mode !== "logs" || !logsOn) return null;
  return (
    <Dialog open onClose={hide} size="lg" title="Search session logs" panelAttributes={{ "data-search-overlay": "logs" }}>
      <LogSearch onChosen={hide} />
    </Dialog>
  );
}
