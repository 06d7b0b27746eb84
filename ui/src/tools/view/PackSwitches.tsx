// One switch per command pack, with a "Detected" badge on cPanel and WHM where the session's
// host runs cPanel. Shown in the panel's chooser and in the settings.
import { useEffect } from "react";
import { Badge, Toggle } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { COMMAND_PACKS, packShown } from "../model/packs";
import { detectCpanel, setPackEnabled, useCpanel } from "../store/packs";

export function PackSwitches({ sessionId }: { sessionId: string | null }) {
  const toolPacks = useTerminalStore((s) => s.settings.toolPacks);
  const status = useTerminalStore((s) => (sessionId ? s.sessions[sessionId]?.status : undefined));
  const detected = useCpanel((s) => (sessionId ? s.records[sessionId]?.cpanel === true : false));
  useEffect(() => {
    if (sessionId) void detectCpanel(sessionId);
  }, [sessionId, status]);
  return (
    <div className="flex flex-col gap-3">
      {COMMAND_PACKS.map((p) => (
        <Toggle
          key={p.id}
          label={p.name}
          description={p.description}
          aside={
            detected && (p.id === "cpanel" || p.id === "whm") ? (
              <span title="This host looks like it supports these commands">
                <Badge tone="success">Detected</Badge>
              </span>
            ) : undefined
          }
          checked={packShown(p, toolPacks)}
          onChange={(on) => setPackEnabled(p.id, on)}
        />
      ))}
    </div>
  );
}
