// The editor window: tabs of remote files, placed by its dock mode beside, over or above the
// workspace. `slot` is where the shell mounts this copy; it draws only when the mode matches.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { AlertTriangle, Check, FileText, GitCompare, Maximize2, Minimize2, PanelLeft, PanelRight, Play, Plus, Save, Sparkles, SquareStack, X } from "lucide-react";
import { Badge, Button, IconButton, ResizeHandle, Spinner, cn, openDialogCount } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { FONT_DEFAULT_PX, FONT_MAX_PX, FONT_MIN_PX, MAX_DOCK_WIDTH, MIN_DOCK_WIDTH, SAVED_BADGE_MS, allowsScratch, caretPosition } from "../model/editorText";
import { useFileEditorStore, type DockMode, type OpenFile } from "../store/editorStore";
import { runInTerminal, startReview, type Review } from "../store/editorActions";

export type EditorSlot = "left" | "right" | "main" | "modal";
const SLOT_OF: Record<DockMode, EditorSlot> = { "dock-left": "left", "dock-right": "right", maximized: "main", modal: "modal" };

export async function closeWithQuestion(file: OpenFile): Promise<void> {
  if (
    file.isDirty &&
    !(await dialogs.confirm({
      title: "Discard changes?",
      message: `${file.name} has unsaved changes. Closing the tab discards them.`,
      confirmText: "Discard",
      isDestructive: true,
    }))
  )
    return;
  useFileEditorStore.getState().closeFile(file.id);
}

export function EditorView({ slot }: { slot: EditorSlot }) {
  const isOpen = useFileEditorStore((s) => s.isOpen);
  const dockMode = useFileEditorStore((s) => s.dockMode);
  if (!isOpen || SLOT_OF[dockMode] !== slot) return null;
  return <EditorWindow />;
}

function EditorWindow() {
  const st = useFileEditorStore();
  const { openFiles, dockMode, dockWidth } = st;
  const shown = openFiles.find((f) => f.id === st.activeFileId) ?? openFiles[0];
  const sessions = useTerminalStore((s) => s.sessions);
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const session = (shown && sessions[shown.sessionId]) || (activeSessionId ? sessions[activeSessionId] : undefined);
  const scratch = allowsScratch(session) ? session : undefined;
  const [diff, setDiff] = useState(false);
  const [savedBadge, setSavedBadge] = useState<string | null>(null);
  const [runError, setRunError] = useState<string | null>(null);
  const [review, setReview] = useState<Review | null>(null);
  const [fontPx, setFontPx] = useState(FONT_DEFAULT_PX);
  const [caret, setCaret] = useState({ line: 1, column: 1 });
  const [preview, setPreview] = useState<number | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const badgeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ready = !!shown && !shown.isLoadingContent && !shown.loadError;

  useEffect(() => () => void (badgeTimer.current && clearTimeout(badgeTimer.current)), []);
  useEffect(() => setCaret({ line: 1, column: 1 }), [shown?.id]);

  const save = async () => {
    if (!shown) return;
    const id = shown.id;
    if (!(await useFileEditorStore.getState().saveFile(id))) return;
    setSavedBadge(id);
    if (badgeTimer.current) clearTimeout(badgeTimer.current);
    badgeTimer.current = setTimeout(() => setSavedBadge(null), SAVED_BADGE_MS);
  };
  const run = async () => {
    if (!shown || !ready) return;
    setRunError(null);
    setRunError(await runInTerminal(shown));
  };
  const startNewScratch = () => scratch && st.openScratchFile(scratch);

  const latest = useRef({ save, review, dockMode });
  latest.current = { save, review, dockMode };
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        void latest.current.save();
      } else if (e.key === "Escape" && openDialogCount() === 0) {
        if (latest.current.review) setReview(null);
        else if (latest.current.dockMode === "modal") useFileEditorStore.getState().setOpen(false);
        else return;
        e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const trackCaret = () => {
    const el = area.current;
    if (el) setCaret(caretPosition(el.value, el.selectionStart));
  };
  const onAreaKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey || !shown) return;
    e.preventDefault();
    // Edited in place, so the caret is after the spaces before the next key arrives; the store
    // then holds the same text and the re-render leaves the caret alone.
    const el = e.currentTarget;
    el.setRangeText("  ", el.selectionStart, el.selectionEnd, "end");
    st.updateContent(shown.id, el.value);
    trackCaret();
  };

  const badge = !shown ? null : shown.loadError ? (
    <Badge tone="warning">Read-only</Badge>
  ) : shown.isSaving ? (
    <Badge>
      <Spinner className="size-3 animate-spin" aria-hidden="true" />
      Saving
    </Badge>
  ) : savedBadge === shown.id && !shown.isDirty ? (
    <Badge tone="success">
      <Check className="size-3" aria-hidden="true" />
      Saved
    </Badge>
  ) : shown.isDirty ? (
    <Badge tone="warning" dot>
      Unsaved
    </Badge>
  ) : null;
  const errorLine = shown?.saveError ? "Couldn't save: " + shown.saveError : runError;

  const position = (
    <div role="group" aria-label="Editor position" className="flex items-center">
      <IconButton size="sm" label="Dock left" active={dockMode === "dock-left"} icon={<PanelLeft />} onClick={() => st.setDockMode("dock-left")} />
      <IconButton size="sm" label="Dock right" active={dockMode === "dock-right"} icon={<PanelRight />} onClick={() => st.setDockMode("dock-right")} />
      <IconButton size="sm" label="Floating window" active={dockMode === "modal"} icon={<SquareStack />} onClick={() => st.setDockMode("modal")} />
      {dockMode === "maximized" ? (
        <IconButton size="sm" label="Restore" icon={<Minimize2 />} onClick={() => st.setDockMode("dock-right")} />
      ) : (
        <IconButton size="sm" label="Maximize" icon={<Maximize2 />} onClick={() => st.setDockMode("maximized")} />
      )}
      <IconButton size="sm" label="Close editor" icon={<X />} onClick={() => st.setOpen(false)} />
    </div>
  );

  const scratchButton = scratch && (
    <Button size="sm" variant="ghost" icon={<Plus />} title={`New scratch file (saved under /tmp on ${scratch.host})`} onClick={startNewScratch}>
      {"New scratch file on " + scratch.host}
    </Button>
  );

  const tabs = (
    <div role="tablist" aria-label="Open files" className="flex min-w-0 flex-1 items-center gap-0.5 overflow-x-auto">
      {openFiles.map((f) => (
        <div
          key={f.id}
          role="tab"
          tabIndex={0}
          aria-selected={f.id === shown?.id}
          title={`${f.sessionName} (${f.host}): ${f.path}`}
          className={cn("group flex shrink-0 cursor-default items-center gap-1 rounded-md px-2 py-1 text-xs", f.id === shown?.id ? "bg-selected" : "hover:bg-hover")}
          onClick={() => st.setActiveFile(f.id)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              st.setActiveFile(f.id);
            }
          }}
          onAuxClick={(e) => e.button === 1 && void closeWithQuestion(f)}
        >
          {f.loadError ? (
            <AlertTriangle className="size-3.5 text-warning" aria-label="Couldn't open" />
          ) : f.isLoadingContent ? (
            <Spinner className="size-3.5 animate-spin" aria-label="Loading" />
          ) : (
            <FileText className="size-3.5" aria-hidden="true" />
          )}
          <span className="max-w-40 truncate">{f.name}</span>
          {f.isDirty && <span aria-label="Unsaved changes" className="size-1.5 rounded-full bg-warning group-hover:hidden" />}
          <button type="button" aria-label={"Close " + f.name} title="Close tab" className={cn("rounded-sm hover:bg-hover", f.isDirty && "hidden group-hover:inline-flex")} onClick={(e) => (e.stopPropagation(), void closeWithQuestion(f))}>
            <X className="size-3" aria-hidden="true" />
          </button>
        </div>
      ))}
      {scratchButton}
    </div>
  );

  let body;
  if (!shown)
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center text-sm">
        <p className="font-medium">No files open</p>
        <p className="text-muted">Open a file from a terminal's file browser to edit it here.</p>
        {scratchButton}
      </div>
    );
  else if (shown.isLoadingContent)
    body = (
      <div className="flex flex-1 items-center justify-center gap-2 text-sm text-muted">
        <Spinner className="size-4 animate-spin" aria-hidden="true" />
        {`Loading ${shown.path} from ${shown.host}`}
      </div>
    );
  else if (shown.loadError)
    body = (
      <div className="flex flex-1 flex-col gap-2 p-4 text-sm" data-editor-load-error="">
        <p className="font-medium">{"Couldn't open " + shown.name}</p>
        <p className="text-danger">{shown.loadError}</p>
        <p className="text-muted">This tab is read-only and can't be saved.</p>
        <div className="flex gap-2">
          <Button size="sm" onClick={() => void st.retryLoad(shown.id)}>
            Retry
          </Button>
          <Button size="sm" variant="ghost" onClick={() => void closeWithQuestion(shown)}>
            Close tab
          </Button>
        </div>
      </div>
    );
  else if (diff)
    body = (
      <div className="grid min-h-0 flex-1 grid-cols-2 gap-px bg-line">
        {(
          [
            ["Saved version", shown.originalContent],
            ["Your changes", shown.content],
          ] as const
        ).map(([label, text]) => (
          <section key={label} aria-label={label} className="flex min-h-0 flex-col bg-surface">
            <h3 className="border-b border-line px-2 py-1 text-xs text-muted">{label}</h3>
            <pre className="min-h-0 flex-1 overflow-auto p-2 font-mono" style={{ fontSize: fontPx }}>
              {text}
            </pre>
          </section>
        ))}
      </div>
    );
  else
    body = (
      <div className="flex min-h-0 flex-1 font-mono" style={{ fontSize: fontPx, lineHeight: 1.5 }}>
        <div ref={gutter} aria-hidden="true" className="shrink-0 overflow-hidden border-r border-line px-2 py-2 text-right text-muted select-none">
          {Array.from({ length: shown.lineCount }, (_, i) => (
            <div key={i} className={cn(i + 1 === caret.line && "text-fg")}>
              {i + 1}
            </div>
          ))}
        </div>
        <textarea
          ref={area}
          aria-label={"Contents of " + shown.name}
          className="min-h-0 flex-1 resize-none overflow-auto bg-transparent px-2 py-2 whitespace-pre outline-none select-text"
          style={{ tabSize: 2 }}
          wrap="off"
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="off"
          autoCorrect="off"
          value={shown.content}
          onChange={(e) => {
            st.updateContent(shown.id, e.target.value);
            trackCaret();
          }}
          onKeyDown={onAreaKey}
          onKeyUp={trackCaret}
          onClick={trackCaret}
          onScroll={(e) => gutter.current && (gutter.current.scrollTop = e.currentTarget.scrollTop)}
        />
      </div>
    );

  const reviewPanel = review && shown && (
    <aside aria-label="AI review" className="absolute inset-y-0 right-0 z-10 flex w-80 max-w-full flex-col border-l border-line bg-elevated text-sm">
      <header className="flex items-center gap-2 border-b border-line px-3 py-2">
        <Sparkles className="size-4" aria-hidden="true" />
        <h3 className="font-medium">AI review</h3>
        <span className="min-w-0 flex-1 truncate text-xs text-muted">{review.fileName}</span>
        <IconButton size="sm" label="Close review (Esc)" icon={<X />} onClick={() => setReview(null)} />
      </header>
      <div className="min-h-0 flex-1 overflow-auto p-3 whitespace-pre-wrap select-text">
        {review.truncated && <p className="mb-2 text-warning">{`The file is large, so only the first ${(60_000).toLocaleString()} characters were sent.`}</p>}
        {review.state === "loading" ? (
          <p className="flex items-center gap-2 text-muted">
            <Spinner className="size-4 animate-spin" aria-hidden="true" />
            Waiting for your AI provider
          </p>
        ) : review.state === "error" ? (
          <div role="alert">
            <p className="font-medium text-danger">Review failed</p>
            <p>{review.text}</p>
          </div>
        ) : (
          <p>{review.text || "Your AI provider returned an empty response."}</p>
        )}
      </div>
      <footer className="border-t border-line px-3 py-2 text-xs text-muted">Written by your AI provider from this file's contents. It can be wrong; check before acting on it.</footer>
    </aside>
  );

  const windowBody = (
    <>
      <header className="flex items-center gap-1 border-b border-line px-1 py-1">
        {tabs}
        {position}
      </header>
      {shown && (
        <div className="flex flex-col gap-1 border-b border-line px-2 py-1.5 text-xs">
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate" title={`${shown.sessionName}: ${shown.path}`}>
              <span className="text-muted">{shown.sessionName + ":"}</span> <span className="font-mono">{shown.path}</span>
            </span>
            {badge}
            <Button size="sm" variant="ghost" icon={<GitCompare />} aria-label="Compare with saved version" title={diff ? "Back to editor" : "Compare with the last loaded or saved version"} aria-pressed={diff} disabled={!ready} onClick={() => setDiff((d) => !d)}>
              Diff
            </Button>
            <Button size="sm" variant="ghost" icon={<Sparkles />} title="Ask AI to review this file (sends its contents to your AI provider)" disabled={!ready || review?.state === "loading"} onClick={() => startReview(shown, setReview)}>
              Ask AI to review
            </Button>
            <Button size="sm" variant="ghost" icon={<Play />} aria-label="Run in terminal" title="Type a command that runs this file into its session's terminal" disabled={!ready} onClick={() => void run()}>
              Run
            </Button>
            <Button size="sm" variant={shown.isDirty ? "primary" : "secondary"} icon={<Save />} loading={shown.isSaving} title={`Save to ${shown.host} (Ctrl+S)`} disabled={!ready} onClick={() => void save()}>
              Save
            </Button>
          </div>
          {errorLine && (
            <div role="alert" className="flex items-start gap-2 text-danger">
              <span className="min-w-0 flex-1 whitespace-pre-wrap">{errorLine}</span>
              {!shown.saveError && (
                <Button size="sm" variant="ghost" onClick={() => setRunError(null)}>
                  Dismiss
                </Button>
              )}
            </div>
          )}
        </div>
      )}
      <div className="relative flex min-h-0 flex-1 flex-col">
        {body}
        {reviewPanel}
      </div>
      {shown && (
        <footer className="flex items-center gap-3 border-t border-line px-2 py-1 text-2xs text-muted" data-editor-status="">
          <span>{`Ln ${caret.line}, Col ${caret.column}`}</span>
          <span>{shown.lineCount + " lines"}</span>
          <span>{shown.extension || "txt"}</span>
          <span className="flex-1" />
          {shown.lastSavedAt !== undefined && <span>{"Saved " + new Date(shown.lastSavedAt).toLocaleTimeString()}</span>}
          <IconButton size="sm" label="Decrease font size" icon={<span>A-</span>} disabled={fontPx <= FONT_MIN_PX} onClick={() => setFontPx((f) => Math.max(FONT_MIN_PX, f - 1))} />
          <span>{fontPx + "px"}</span>
          <IconButton size="sm" label="Increase font size" icon={<span>A+</span>} disabled={fontPx >= FONT_MAX_PX} onClick={() => setFontPx((f) => Math.min(FONT_MAX_PX, f + 1))} />
          <span>UTF-8</span>
        </footer>
      )}
    </>
  );

  const frame = "flex min-h-0 flex-col bg-surface text-fg select-none";
  if (dockMode === "modal")
    return (
      <div className="fixed inset-0 z-40 flex items-center justify-center bg-overlay/60">
        <div role="dialog" aria-label="Editor" aria-modal="true" className={cn(frame, "h-[85vh] w-[min(94vw,1200px)] rounded-lg border border-line shadow-xl")}>
          {windowBody}
        </div>
      </div>
    );
  if (dockMode === "maximized")
    return (
      <section aria-label="Editor" className={cn(frame, "absolute inset-0 z-20")}>
        {windowBody}
      </section>
    );
  const left = dockMode === "dock-left";
  const width = preview ?? dockWidth;
  return (
    <section aria-label="Editor" className={cn(frame, "relative h-full shrink-0", left ? "border-r border-line" : "border-l border-line")} style={{ width }}>
      <ResizeHandle
        edge={left ? "right" : "left"}
        width={width}
        min={MIN_DOCK_WIDTH}
        max={MAX_DOCK_WIDTH}
        defaultWidth={dockWidth}
        label="Resize editor"
        onPreview={setPreview}
        onCommit={(w) => {
          setPreview(null);
          st.setDockWidth(w);
        }}
        className={cn("absolute inset-y-0 z-10", left ? "right-0" : "left-0")}
      />
      {windowBody}
    </section>
  );
}
