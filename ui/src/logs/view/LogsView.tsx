// The logs view: the files of the log folder beside a viewer for the chosen one (a text log,
// the audit table or the recording player).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Bot, FileText, Film, Trash2 } from "lucide-react";
import { Badge, Button, Dialog, EmptyState, Input, cn } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { dialogs } from "../../shell/store/dialogs";
import { useServiceEnabled } from "../../shell/store/services";
import { LOGGING_SERVICE, formatLogSize, kindOfName, type LogKind } from "../model/settings";
import { parseCast, type Cast } from "../model/cast";
import { errorMessage, logCommands, type LogContent, type LogFileInfo } from "../store/commands";
import { useActiveLogs } from "../store/logging";
import { useLogsView, type LogFocus } from "../store/logsView";
import { CastPlayer } from "./CastPlayer";
import { AuditTable, auditEntries } from "./AuditTable";

const KIND_LABEL: Record<LogKind, string> = { log: "Session log", cast: "Recording", jsonl: "AI audit log" };
const DELETE_TITLE: Record<LogKind, string> = { log: "Delete session log?", cast: "Delete recording?", jsonl: "Delete AI audit log?" };
const TOO_LARGE = "This recording is too large to play here. Open the folder to play it with asciinema.";

function KindIcon({ kind }: { kind: LogKind }) {
  const Icon = kind === "cast" ? Film : kind === "jsonl" ? Bot : FileText;
  return <Icon className="size-4 shrink-0 text-subtle" aria-hidden />;
}

function modifiedText(ms: number): string {
  if (!ms) return "";
  return new Date(ms).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// The line to mark for a search hit in a text log.
export function focusLine(text: string, truncated: boolean, focus: LogFocus): number | null {
  const lines = text.split("\n");
  const q = focus.query.toLowerCase();
  if (!truncated && focus.line >= 1 && focus.line <= lines.length) {
    const l = lines[focus.line - 1];
    if (!q || l.toLowerCase().includes(q)) return focus.line;
  }
  if (!q) return null;
  const at = lines.findIndex((l) => l.toLowerCase().includes(q));
  return at >= 0 ? at + 1 : null;
}

interface Chosen {
  name: string;
  kind: LogKind;
}

type Viewed = { loading: true } | { error: string } | { content: LogContent; cast?: Cast; castError?: string };

function TextLog({ content, mark }: { content: LogContent; mark: number | null }) {
  const marked = useRef<HTMLSpanElement>(null);
  // Braces: browsers whose scrollIntoView answers a promise would have it taken for the cleanup.
  useEffect(() => {
    void marked.current?.scrollIntoView({ block: "center" });
  }, [mark]);
  if (!content.text) return <EmptyState title="Empty" />;
  const lines = content.text.split("\n");
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {content.truncated && <p className="text-xs text-subtle">Showing the end of a large file.</p>}
      <pre className="min-h-0 flex-1 overflow-auto rounded-md bg-sunken p-2 font-mono text-xs break-all whitespace-pre-wrap select-text" data-log-text="">
        {mark === null
          ? content.text
          : lines.map((l, i) => (
              <span key={i} ref={i + 1 === mark ? marked : undefined} className={cn(i + 1 === mark && "bg-accent/30")} data-log-mark={i + 1 === mark ? "" : undefined}>
                {l + (i < lines.length - 1 ? "\n" : "")}
              </span>
            ))}
      </pre>
    </div>
  );
}

function Viewer({ chosen, viewed, focus }: { chosen: Chosen | null; viewed: Viewed | null; focus?: LogFocus }) {
  if (!chosen || !viewed) return <EmptyState title="Select a file" description="View a log, replay a recording or read the AI audit log." />;
  if ("loading" in viewed) return <p className="text-sm text-subtle">Loading…</p>;
  if ("error" in viewed) return <p className="text-sm text-danger">{viewed.error}</p>;
  const focusHere = focus && focus.name === chosen.name ? focus : undefined;
  if (chosen.kind === "cast") {
    if (viewed.castError) return <p className="text-sm text-danger">{viewed.castError}</p>;
    return viewed.cast ? <CastPlayer cast={viewed.cast} /> : null;
  }
  if (chosen.kind === "jsonl")
    return <AuditTable entries={auditEntries(viewed.content.text)} truncated={viewed.content.truncated} markLine={focusHere?.line} />;
  const mark = focusHere ? focusLine(viewed.content.text, viewed.content.truncated, focusHere) : null;
  return <TextLog content={viewed.content} mark={mark} />;
}

function LogsBody({ focus }: { focus?: LogFocus }) {
  const [files, setFiles] = useState<LogFileInfo[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [chosen, setChosen] = useState<Chosen | null>(focus ? { name: focus.name, kind: kindOfName(focus.name) } : null);
  const [viewed, setViewed] = useState<Viewed | null>(null);
  const loggers = useActiveLogs((s) => Object.keys(s.active).length);

  const reload = useCallback(() => {
    logCommands.list().then(
      (f) => {
        setFiles(f);
        setListError(null);
      },
      (e) => setListError(errorMessage(e)),
    );
  }, []);
  useEffect(reload, [reload, loggers]);

  useEffect(() => {
    if (!chosen) return;
    let live = true;
    setViewed({ loading: true });
    logCommands.read(chosen.name).then(
      (content) => {
        if (!live) return;
        if (chosen.kind !== "cast") return setViewed({ content });
        if (content.truncated) return setViewed({ content, castError: TOO_LARGE });
        const parsed = parseCast(content.text);
        setViewed("error" in parsed ? { content, castError: parsed.error } : { content, cast: parsed.cast });
      },
      (e) => live && setViewed({ error: errorMessage(e) }),
    );
    return () => {
      live = false;
    };
  }, [chosen]);

  const remove = async (f: LogFileInfo) => {
    const yes = await dialogs.confirm({ title: DELETE_TITLE[f.kind], message: f.name + " will be deleted from disk.", confirmText: "Delete", isDestructive: true });
    if (!yes) return;
    try {
      await logCommands.remove(f.name);
      if (chosen?.name === f.name) {
        setChosen(null);
        setViewed(null);
      }
    } catch (e) {
      setListError(errorMessage(e));
    }
    reload();
  };

  const shown = useMemo(() => (files ?? []).filter((f) => f.name.toLowerCase().includes(filter.toLowerCase())), [files, filter]);

  return (
    <div className="flex h-[70vh] min-h-0 gap-4">
      <div className="flex w-80 shrink-0 flex-col gap-2">
        <div className="flex gap-2">
          <Input aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} />
          <Button size="sm" variant="ghost" onClick={reload}>
            Refresh
          </Button>
        </div>
        {listError && <p className="text-xs text-danger" role="alert">{listError}</p>}
        <ul className="min-h-0 flex-1 overflow-auto" aria-label="Log files">
          {files && files.length === 0 && (
            <EmptyState title="No logs yet" description="Start logging or recording from a session menu, or turn on automatic logging in Settings." />
          )}
          {files && files.length > 0 && shown.length === 0 && <p className="p-2 text-sm text-subtle">No matches</p>}
          {shown.map((f) => (
            <li
              key={f.name}
              data-log-file={f.name}
              className={cn("flex items-center gap-2 rounded-md px-2 py-1.5", chosen?.name === f.name && "bg-hover")}
            >
              <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left" onClick={() => setChosen({ name: f.name, kind: f.kind })}>
                <KindIcon kind={f.kind} />
                <span className="flex min-w-0 flex-col">
                  <span className="truncate text-sm">{f.name}</span>
                  <span className="truncate text-2xs text-subtle">
                    {KIND_LABEL[f.kind] + " · " + modifiedText(f.modified) + " · " + formatLogSize(f.size)}
                  </span>
                </span>
              </button>
              {f.active && <Badge tone="success">Writing</Badge>}
              <Button size="sm" variant="ghost" aria-label="Delete" title="Delete" disabled={f.active} onClick={() => void remove(f)}>
                <Trash2 className="size-4" />
              </Button>
            </li>
          ))}
        </ul>
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        <Viewer chosen={chosen} viewed={viewed} focus={focus} />
      </div>
    </div>
  );
}

export function LogsView() {
  const open = useLogsView((s) => s.open);
  const focus = useLogsView((s) => s.focus);
  const hide = useLogsView((s) => s.hide);
  const on = useServiceEnabled(LOGGING_SERVICE);
  const [folderError, setFolderError] = useState<string | null>(null);
  const desktop = isDesktop();
  return (
    <Dialog
      open={open && on}
      onClose={hide}
      size="xl"
      title="Logs and recordings"
      description="Session logs, recordings and the audit log of AI actions"
      panelAttributes={{ "data-logs-view": "" }}
      footerStart={
        desktop ? (
          <Button variant="ghost" onClick={() => logCommands.openFolder().then(() => setFolderError(null), (e) => setFolderError(errorMessage(e)))}>
            Open folder
          </Button>
        ) : undefined
      }
      footer={
        <Button variant="primary" onClick={hide}>
          Done
        </Button>
      }
    >
      {folderError && <p className="text-xs text-danger" role="alert">{folderError}</p>}
      {desktop ? (
        <LogsBody key={focus ? focus.name + ":" + focus.line + ":" + focus.query : ""} focus={focus} />
      ) : (
        <EmptyState title="Logs need the desktop app" description="Session logs and recordings are saved as files by the Quenvel desktop app." />
      )}
    </Dialog>
  );
}
