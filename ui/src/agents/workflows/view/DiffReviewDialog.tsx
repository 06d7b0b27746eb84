// The diff review: a folder's changes file by file, comments on single lines sent to an agent,
// and stage, unstage, commit, push and pull request.
import { Fragment, useEffect, useMemo, useState } from "react";
import { Badge, Button, Dialog, EmptyState, Field, Input, SegmentedControl, Select, Spinner, Textarea, Toggle } from "../../../kit/ui";
import { useAgentStore } from "../../store/records";
import { useTerminalStore } from "../../../terminal/store";
import { KIND_LETTER, sideBySide, type DiffFile, type DiffLine, type StatusEntry } from "../model/git";
import { tokens, type TokenKind } from "../model/highlight";
import type { LineComment, ReviewTarget } from "../model/review";
import {
  addComment, commit, commitCommand, createPullRequest, defaultPullRequestTitle, loadReview, pullRequestCommand, push, pushCommand, removeComment,
  resetReview, reviewChoices, sendComments, setReviewOverall, setSendTo, stagePaths, TRUNCATED_NOTE, useDiffReview, type PullRequest,
} from "../store/reviews";
import { closeReview, useWorkflows } from "../store/workflows";

export function DiffReviewDialog() {
  const target = useWorkflows((s) => s.review);
  if (!target) return null;
  return <DiffReview key={target.hostId + target.path} target={target} />;
}

type Layout = "unified" | "split";

// A large change goes on the page a slice of files at a time, each slice about SLICE_LINES diff
// lines (a few screens), so the first files show at once and no task waits for hundreds of files
// to render; slices beyond what is near the view wait until the user scrolls there.
export const SLICE_LINES = 200;

function sliceEnd(files: DiffFile[], from: number): number {
  let lines = 0;
  let i = from;
  while (i < files.length && lines < SLICE_LINES) {
    for (const h of files[i].hunks) lines += h.lines.length;
    i++;
  }
  return i;
}

// `near`: the end of what shows is close to the visible part; further slices wait until it is.
export function useShownFiles(files: DiffFile[], near = true): number {
  const [shown, setShown] = useState(() => ({ files, n: sliceEnd(files, 0) }));
  let current = shown;
  if (shown.files !== files) {
    current = { files, n: sliceEnd(files, 0) };
    setShown(current);
  }
  const n = current.n;
  useEffect(() => {
    if (n >= files.length || !near) return;
    const t = setTimeout(() => setShown((s) => (s.files === files ? { files, n: sliceEnd(files, s.n) } : s)), 0);
    return () => clearTimeout(t);
  }, [files, n, near]);
  return n;
}

// Whether the element lies within two screens of its scroll box's visible part, as last laid out:
// false until the browser has told, so each slice is laid out and painted before the next; always
// true where the page cannot tell.
function useNearView(el: HTMLElement | null): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (!el || typeof IntersectionObserver === "undefined") return;
    let box: HTMLElement | null = el.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    const io = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), { root: box, rootMargin: "200% 0px" });
    io.observe(el);
    return () => io.disconnect();
  }, [el]);
  return near;
}

function DiffReview({ target }: { target: ReviewTarget }) {
  const st = useDiffReview();
  const [more, setMore] = useState<HTMLElement | null>(null);
  const shownFiles = useShownFiles(st.files, useNearView(more));
  const [layout, setLayout] = useState<Layout>("unified");
  const [prOpen, setPrOpen] = useState(false);
  useEffect(() => {
    void loadReview(target);
    return resetReview;
  }, [target]);
  const status = st.status;
  const entries = status?.entries ?? [];
  const staged = entries.filter((e) => e.staged).length;
  const desc =
    target.path +
    (status?.branch ? " · " + status.branch : "") +
    (status ? (status.upstream ? ` · ${status.ahead} ahead, ${status.behind} behind ${status.upstream}` : " · not pushed") : "");
  return (
    <Dialog
      open
      onClose={closeReview}
      title={"Review " + target.label}
      description={desc}
      size="xl"
      panelAttributes={{ "data-diff-review": st.loading ? "loading" : st.error ? "error" : "ready" }}
      footer={<SendFooter target={target} />}
    >
      <div className="flex flex-col gap-3">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-xs text-muted" data-review-counts="">
            {entries.length} changed · {staged} staged
          </span>
          {st.loading && <Spinner className="size-3.5 animate-spin" aria-label="Loading" />}
          <SegmentedControl<Layout>
            aria-label="Layout"
            size="sm"
            className="ml-auto"
            items={[
              { value: "unified", label: "Unified" },
              { value: "split", label: "Side by side" },
            ]}
            value={layout}
            onChange={setLayout}
          />
          <Button size="sm" disabled={!!st.working || entries.length === 0} onClick={() => void stagePaths("stage", [])}>Stage all</Button>
        </div>
        {st.error && <p className="text-xs text-danger" role="alert">{st.error}</p>}
        {st.truncated && <p className="text-xs text-warning">{TRUNCATED_NOTE}</p>}
        {!st.loading && !st.error && status && st.files.length === 0 && (
          <EmptyState title="No changes" description="The working tree matches the last commit." />
        )}
        {st.files.slice(0, shownFiles).map((f) => (
          <FileView key={f.path} file={f} entry={entries.find((e) => e.path === f.path)} layout={layout} comments={st.comments.filter((c) => c.path === f.path)} busy={!!st.working} />
        ))}
        {shownFiles < st.files.length && <div ref={setMore} className="h-px" data-review-more="" />}
        <Field label="Overall comment for the agent (optional). Click a line number to comment on a line." htmlFor="review-overall">
          <Textarea id="review-overall" rows={2} value={st.overall} onChange={(e) => setReviewOverall(e.target.value)} />
        </Field>
        {status && <CommitPanel branch={status.branch} hasStaged={staged > 0} onPullRequest={() => setPrOpen(true)} />}
        {st.action && (
          <div className="rounded-md border border-line p-2" data-action-result={st.action.ok ? "ok" : "failed"}>
            <p className={"text-xs font-medium " + (st.action.ok ? "text-success" : "text-danger")}>
              {st.action.name} {st.action.ok ? "done" : "failed"}
            </p>
            <pre className="whitespace-pre-wrap break-all font-mono text-xs text-muted">{"$ " + st.action.command}</pre>
            <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-all font-mono text-xs text-fg">{st.action.output}</pre>
          </div>
        )}
      </div>
      {prOpen && status && <PullRequestDialog branch={status.branch} gh={status.gh} onClose={() => setPrOpen(false)} />}
    </Dialog>
  );
}

function SendFooter({ target }: { target: ReviewTarget }) {
  const st = useDiffReview();
  useAgentStore((s) => s.records);
  useTerminalStore((s) => s.sessions);
  const choices = reviewChoices(target);
  const chosen = choices.find((c) => c.sessionId === st.sendTo) ?? choices[0];
  const something = st.comments.length > 0 || st.overall.trim() !== "";
  return (
    <div className="flex w-full flex-wrap items-center gap-2">
      {st.sent && <span className="text-xs text-muted" role="status">{st.sent}</span>}
      <span className="ml-auto text-xs text-muted">Send comments to</span>
      {choices.length === 0 ? (
        <span className="text-xs text-subtle">No agent session open</span>
      ) : (
        <Select aria-label="Send comments to" value={chosen?.sessionId} onChange={(e) => setSendTo(e.target.value)}>
          {choices.map((c) => (
            <option key={c.sessionId} value={c.sessionId}>{c.label}</option>
          ))}
        </Select>
      )}
      <Button variant="primary" disabled={!chosen || !something || !!st.working} onClick={() => chosen && void sendComments(chosen.sessionId)}>
        Send {st.comments.length} {st.comments.length === 1 ? "comment" : "comments"}
      </Button>
      <Button onClick={closeReview}>Close</Button>
    </div>
  );
}

// A file's rows go on the page ROW_STEP at a time, one step a frame: the first rows of a long
// file show without waiting for the layout and paint of all of them.
export const ROW_STEP = 50;

export function useRowCap(total: number): number {
  const [cap, setCap] = useState(ROW_STEP);
  useEffect(() => {
    if (cap >= total) return;
    let t: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (t = setTimeout(() => setCap((c) => c + ROW_STEP), 0)));
    return () => {
      cancelAnimationFrame(frame);
      if (t !== undefined) clearTimeout(t);
    };
  }, [cap, total]);
  return cap;
}

function FileView({ file, entry, layout, comments, busy }: { file: DiffFile; entry?: StatusEntry; layout: Layout; comments: LineComment[]; busy: boolean }) {
  const [editing, setEditing] = useState<{ line: number; side: "old" | "new"; code: string } | null>(null);
  const rows = useMemo(() => file.hunks.map((h) => (layout === "unified" ? null : sideBySide(h))), [file, layout]);
  const cap = useRowCap(file.hunks.reduce((n, h, i) => n + (rows[i]?.length ?? h.lines.length), 0));
  // Rows left for each hunk under the cap.
  let left = cap;
  const take = (n: number) => {
    const k = Math.max(0, Math.min(n, left));
    left -= k;
    return k;
  };
  const letter = entry ? KIND_LETTER[entry.kind] : file.status === "added" ? "A" : file.status === "deleted" ? "D" : file.status === "renamed" ? "R" : "M";
  const unstage = !!entry && entry.staged && !entry.unstaged;
  const onNumber = (l: DiffLine) => {
    const side = l.kind === "del" ? "old" : "new";
    const line = side === "old" ? l.oldNo : l.newNo;
    if (line !== undefined) setEditing({ line, side, code: l.text });
  };
  const commentsAt = (l: DiffLine) => comments.filter((c) => (c.side === "old" ? l.kind === "del" && c.line === l.oldNo : l.kind !== "del" && c.line === l.newNo));
  const editorAt = (l: DiffLine) => editing && (editing.side === "old" ? l.kind === "del" && editing.line === l.oldNo : l.kind !== "del" && editing.line === l.newNo);
  const extra = (l: DiffLine) => (
    <>
      {commentsAt(l).map((c) => (
        <div key={c.id} className="ml-12 flex items-start gap-2 rounded-sm border border-accent/40 bg-accent/10 px-2 py-1 text-xs text-fg" data-line-comment={c.line}>
          <span className="flex-1 whitespace-pre-wrap">{c.text}</span>
          <Button size="sm" variant="ghost" onClick={() => removeComment(c.id)}>Remove</Button>
        </div>
      ))}
      {editorAt(l) && editing && (
        <CommentEditor
          line={editing.line}
          onDone={(text) => {
            if (text.trim()) addComment({ path: file.path, line: editing.line, side: editing.side, code: editing.code, text });
            setEditing(null);
          }}
        />
      )}
    </>
  );
  return (
    // Files scrolled out of view are not laid out or painted.
    <section className="rounded-md border border-line [contain-intrinsic-size:auto_320px] [content-visibility:auto]" data-review-file={file.path}>
      <header className="flex items-center gap-2 border-b border-line px-2 py-1">
        <Badge mono>{letter}</Badge>
        <span className="truncate font-mono text-xs text-fg">{file.path}</span>
        {!file.statusOnly && <span className="font-mono text-2xs text-subtle">+{file.additions} -{file.deletions}</span>}
        {entry && (
          <Button size="sm" variant="ghost" className="ml-auto" disabled={busy} onClick={() => void stagePaths(unstage ? "unstage" : "stage", [file.path])}>
            {unstage ? "Unstage" : "Stage"}
          </Button>
        )}
      </header>
      {file.binary ? (
        <p className="px-2 py-1 text-xs text-muted">Binary file, not shown</p>
      ) : file.hunks.length === 0 ? (
        <p className="px-2 py-1 text-xs text-muted">{file.status === "renamed" && !file.statusOnly ? `Renamed from ${file.oldPath}, no content changes` : "No changes to show"}</p>
      ) : (
        <div className="overflow-x-auto font-mono text-xs">
          {file.hunks.map((h, hi) => (
            <div key={hi}>
              <div className="bg-elevated px-2 text-subtle">{h.header}</div>
              {layout === "unified"
                ? h.lines.slice(0, take(h.lines.length)).map((l, i) => (
                    <Fragment key={i}>
                      <UnifiedRow line={l} path={file.path} onNumber={onNumber} />
                      {extra(l)}
                    </Fragment>
                  ))
                : (rows[hi] ?? []).slice(0, take(rows[hi]?.length ?? 0)).map((r, i) => (
                    <Fragment key={i}>
                      <div className="grid grid-cols-2">
                        {r.note ? <div className="col-span-2 px-2 text-subtle">{r.note.text}</div> : <><Half line={r.old} side="old" path={file.path} onNumber={onNumber} /><Half line={r.new} side="new" path={file.path} onNumber={onNumber} /></>}
                      </div>
                      {r.old && r.old.kind === "del" && extra(r.old)}
                      {r.new && extra(r.new)}
                    </Fragment>
                  ))}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

const TOKEN_CLASS: Record<TokenKind, string> = { comment: "text-subtle italic", string: "text-success", number: "text-warning", keyword: "text-accent", plain: "" };
const LINE_CLASS = { add: "bg-success/10", del: "bg-danger/10", context: "", note: "text-subtle" } as const;

function Code({ text, path }: { text: string; path: string }) {
  const parts = useMemo(() => tokens(text, path), [text, path]);
  return (
    <span className="whitespace-pre">
      {parts.map((t, i) => (t.kind === "plain" ? t.text : <span key={i} className={TOKEN_CLASS[t.kind]}>{t.text}</span>))}
    </span>
  );
}

function LineNo({ n, onClick }: { n?: number; onClick?: () => void }) {
  if (n === undefined) return <span className="inline-block w-10 shrink-0" />;
  return (
    <button type="button" className="inline-block w-10 shrink-0 pr-1 text-right text-subtle hover:text-accent" onClick={onClick} aria-label={"Comment on line " + n}>
      {n}
    </button>
  );
}

function UnifiedRow({ line, path, onNumber }: { line: DiffLine; path: string; onNumber: (l: DiffLine) => void }) {
  if (line.kind === "note") return <div className="px-2 text-subtle">{line.text}</div>;
  const sign = line.kind === "add" ? "+" : line.kind === "del" ? "-" : " ";
  return (
    <div className={"flex " + LINE_CLASS[line.kind]} data-diff-line={line.kind}>
      <LineNo n={line.oldNo} onClick={line.kind === "del" ? () => onNumber(line) : undefined} />
      <LineNo n={line.newNo} onClick={line.kind !== "del" ? () => onNumber(line) : undefined} />
      <span className="w-3 shrink-0 text-subtle">{sign}</span>
      <Code text={line.text} path={path} />
    </div>
  );
}

function Half({ line, side, path, onNumber }: { line?: DiffLine; side: "old" | "new"; path: string; onNumber: (l: DiffLine) => void }) {
  if (!line) return <div className="bg-elevated/50" />;
  const n = side === "old" ? line.oldNo : line.newNo;
  return (
    <div className={"flex min-w-0 " + LINE_CLASS[line.kind]}>
      <LineNo n={n} onClick={() => onNumber(line)} />
      <Code text={line.text} path={path} />
    </div>
  );
}

function CommentEditor({ line, onDone }: { line: number; onDone: (text: string) => void }) {
  const [text, setText] = useState("");
  return (
    <div className="ml-12 flex flex-col gap-1 py-1 font-sans">
      <Textarea
        aria-label={`Comment on line ${line} for the agent`}
        placeholder={`Comment on line ${line} for the agent`}
        rows={2}
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && e.ctrlKey) {
            e.preventDefault();
            onDone(text);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onDone("");
          }
        }}
      />
      <div className="flex gap-1">
        <Button size="sm" variant="primary" onClick={() => onDone(text)}>Add comment</Button>
        <Button size="sm" onClick={() => onDone("")}>Cancel</Button>
      </div>
    </div>
  );
}

function CommitPanel({ branch, hasStaged, onPullRequest }: { branch: string; hasStaged: boolean; onPullRequest: () => void }) {
  const st = useDiffReview();
  const [message, setMessage] = useState("");
  const [stageAll, setStageAll] = useState(true);
  const can = message.trim() !== "" && (hasStaged || stageAll) && !st.working;
  return (
    <div className="flex flex-col gap-2 rounded-md border border-line p-2" data-commit-panel="">
      <Field label="Commit message" htmlFor="review-commit">
        <Input id="review-commit" value={message} onChange={(e) => setMessage(e.target.value)} />
      </Field>
      <Toggle label="Stage all changes" checked={stageAll} onChange={setStageAll} />
      <pre className="whitespace-pre-wrap break-all font-mono text-xs text-muted">{"$ " + commitCommand(message, stageAll)}</pre>
      <div className="flex flex-wrap gap-2">
        <Button
          variant="primary"
          disabled={!can}
          loading={st.working === "Commit"}
          onClick={() => void commit(message, stageAll).then((ok) => ok && setMessage(""))}
        >
          Commit
        </Button>
        <Button disabled={!!st.working || branch === "HEAD"} loading={st.working === "Push"} onClick={() => void push()} title={"$ " + pushCommand(st.status)}>
          Push
        </Button>
        <Button disabled={!!st.working} onClick={onPullRequest}>Pull request</Button>
      </div>
      <p className="font-mono text-2xs text-subtle">{"$ " + pushCommand(st.status)}</p>
    </div>
  );
}

function PullRequestDialog({ branch, gh, onClose }: { branch: string; gh: boolean; onClose: () => void }) {
  const [p, setP] = useState<PullRequest>({ title: defaultPullRequestTitle(branch), body: "", base: "", draft: false });
  const working = useDiffReview((s) => s.working);
  return (
    <Dialog
      open
      onClose={onClose}
      title="Create pull request"
      description="Runs the GitHub CLI on the host. Push the branch first."
      panelAttributes={{ "data-pull-request": gh ? "gh" : "no-gh" }}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button
            variant="primary"
            disabled={!gh || p.title.trim() === "" || !!working}
            loading={working === "Pull request"}
            onClick={() => void createPullRequest(p).then((ok) => ok && onClose())}
          >
            Create pull request
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {!gh && <p className="text-xs text-warning" role="alert">The GitHub CLI (gh) is not installed on this host. Install it and run gh auth login there.</p>}
        <Field label="Title" htmlFor="pr-title">
          <Input id="pr-title" value={p.title} onChange={(e) => setP({ ...p, title: e.target.value })} />
        </Field>
        <Field label="Description" htmlFor="pr-body">
          <Textarea id="pr-body" rows={4} value={p.body} onChange={(e) => setP({ ...p, body: e.target.value })} />
        </Field>
        <Field label="Base branch" htmlFor="pr-base" hint="Empty = the repository's default branch">
          <Input id="pr-base" mono value={p.base} onChange={(e) => setP({ ...p, base: e.target.value })} />
        </Field>
        <Toggle label="Draft" checked={p.draft} onChange={(draft) => setP({ ...p, draft })} />
        <pre className="whitespace-pre-wrap break-all font-mono text-xs text-muted">{"$ " + pullRequestCommand(p)}</pre>
      </div>
    </Dialog>
  );
}
