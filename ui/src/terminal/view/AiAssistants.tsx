// The pane header's "AI assistants" pop-up: the AI tools found in the session's project, to
// switch to and launch, and a few of the others to install.
import { Badge, Button } from "../../kit/ui";
import { ContextPopup, type PopupPosition } from "../../shell/view/workspace/ContextPopup";
import { useTerminalStore } from "../store";
import { detectedTools } from "../store/trackingSlice";

export const INSTALL_OFFERED = 4;

interface AiSession {
  isLocalFolder?: unknown;
  detectedAiSystems?: unknown;
  activeAgent?: unknown;
}

// The header offers the pop-up for a project folder, or where a tool was found, while no agent runs.
export function offersAiAssistants(s: AiSession | undefined): boolean {
  if (!s || s.activeAgent) return false;
  return s.isLocalFolder === true || detectedTools(s.detectedAiSystems).some((t) => t.detected);
}

export function AiAssistantsPopup({ sessionId, position, onClose }: { sessionId: string; position: PopupPosition; onClose: () => void }) {
  const session = useTerminalStore((s) => s.sessions[sessionId]);
  if (!session) return null;
  const tools = detectedTools(session.detectedAiSystems);
  const found = tools.filter((t) => t.detected);
  const others = tools.filter((t) => !t.detected).slice(0, INSTALL_OFFERED);
  const folder = typeof session.projectPath === "string" ? session.projectPath : String(session.currentWorkingDirectory ?? "");
  const act = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  const store = useTerminalStore.getState;
  return (
    <ContextPopup position={position} onClose={onClose} role="dialog" aria-label="AI assistants" className="flex w-80 flex-col gap-2 p-2">
      <div>
        <div className="font-medium">AI assistants</div>
        <div className="truncate font-mono text-xs text-subtle" title={folder}>
          {folder}
        </div>
      </div>
      <section aria-label="In this project" className="flex flex-col gap-1">
        <h3 className="text-xs font-medium text-muted">In this project</h3>
        {found.length === 0 && <p className="text-xs text-subtle">No assistant config found (.claude, .gemini and similar)</p>}
        {found.map((t) => {
          const name = t.name ?? t.id;
          return (
            <div key={t.id} className="flex items-center gap-2">
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-1.5">
                  <span className="truncate">{name}</span>
                  {t.badge && <Badge>{t.badge}</Badge>}
                </div>
                {t.detectionReason && <div className="truncate text-xs text-subtle">{t.detectionReason}</div>}
              </div>
              <Button size="sm" title={"Switch to and launch " + name} onClick={act(() => store().switchSessionAiSystem(sessionId, t.id))}>
                {t.id === session.activeAiSystemId ? "Run" : "Switch"}
              </Button>
            </div>
          );
        })}
      </section>
      {others.length > 0 && (
        <section aria-label="Install" className="flex flex-col gap-1">
          <h3 className="text-xs font-medium text-muted">Install</h3>
          {others.map((t) => {
            const name = t.name ?? t.id;
            return (
              <div key={t.id} className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate">{name}</span>
                <Button size="sm" variant="ghost" title={"Install the " + name + " CLI"} onClick={act(() => store().installAiSystemToProject(sessionId, t.id))}>
                  Install
                </Button>
              </div>
            );
          })}
        </section>
      )}
    </ContextPopup>
  );
}
