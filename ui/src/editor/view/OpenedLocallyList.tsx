// A session's files opened with an application of this computer, with their state and actions.
import { AlertTriangle, Check, ExternalLink, FileText, Square } from "lucide-react";
import { Button, IconButton, Spinner, cn } from "../../kit/ui";
import { STATUS_TEXT, useLocalEditStore, type LocalEdit } from "../store/localEditStore";

function StateIcon({ e }: { e: LocalEdit }) {
  if (e.status === "downloading" || e.status === "uploading") return <Spinner className="size-3.5 animate-spin text-muted" aria-hidden="true" />;
  if (e.status === "synced") return <Check className="size-3.5 text-success" aria-hidden="true" />;
  if (e.status === "failed" || e.status === "changed")
    return <AlertTriangle className={cn("size-3.5", e.status === "failed" ? "text-danger" : "text-warning")} aria-hidden="true" />;
  return <FileText className="size-3.5 text-muted" aria-hidden="true" />;
}

const statusLine = (e: LocalEdit) => e.error || STATUS_TEXT[e.status];

export function OpenedLocallyList({ sessionId, className }: { sessionId: string; className?: string }) {
  const all = useLocalEditStore((s) => s.edits);
  const edits = all.filter((e) => e.sessionId === sessionId);
  if (!edits.length) return null;
  const st = useLocalEditStore.getState();
  return (
    <section aria-label="Opened on this computer" className={cn("flex flex-col border-t border-line text-xs", className)}>
      <h3 className="px-2 pt-1.5 pb-1 font-medium text-muted">Opened on this computer</h3>
      <ul className="flex min-h-0 flex-col overflow-auto">
        {edits.map((e) => {
          const bad = e.status === "failed" || !!e.error;
          return (
            <li key={e.id} data-local-edit={e.status} className="flex items-center gap-2 px-2 py-1">
              <StateIcon e={e} />
              <div className="flex min-w-0 flex-1 flex-col">
                <span className="truncate font-medium" title={e.remotePath + "\nOpened from " + e.localPath}>
                  {e.name}
                </span>
                <span className={cn("truncate", bad ? "text-danger" : "text-muted")} title={e.error}>
                  {statusLine(e)}
                </span>
              </div>
              {e.status === "changed" && (
                <Button size="sm" onClick={() => void st.upload(e.id)}>
                  Upload now
                </Button>
              )}
              {(e.status === "open" || e.status === "synced") && (
                <IconButton size="sm" label={`Open ${e.name} again`} icon={<ExternalLink />} onClick={() => void st.reopen(e.id)} />
              )}
              <IconButton size="sm" label={`Stop watching ${e.name}`} icon={<Square />} onClick={() => void st.stop(e.id)} />
            </li>
          );
        })}
      </ul>
    </section>
  );
}
