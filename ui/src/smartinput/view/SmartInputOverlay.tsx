// What smart input draws over one terminal pane: the suggestions popup under the cursor, the
// grey ghost after it, the failure chip at the bottom right and the plain-English field.
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { AlertTriangle, FileText, FolderOpen, History, Loader2, Sparkles } from "lucide-react";
import { Button, Input, Kbd } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { focusTerminal, getTerminal } from "../../terminal/widget/registry";
import { SMART_INPUT_SERVICE } from "../model/settings";
import { chipLabel } from "../model/prompts";
import type { Suggestion } from "../model/smartHistory";
import { useSmartInputView, type SmartInputView } from "../store/controller";
import { askViruzAboutFailure, smartInputOf } from "../store/install";

interface Cursor {
  left: number;
  top: number;
  cellHeight: number;
  roomBelow: number;
  font: string;
  fontSize: number;
}

// The cursor's cell in the overlay's own frame.
function cursorIn(frame: HTMLElement, sessionId: string): Cursor | null {
  const term = getTerminal(sessionId);
  const screen = term?.element?.querySelector(".xterm-screen");
  if (!term || !screen) return null;
  const r = screen.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  const w = r.width / term.cols;
  const h = r.height / term.rows;
  const b = term.buffer.active;
  const row = b.baseY + b.cursorY - b.viewportY;
  const top = r.top - f.top + row * h;
  return {
    left: r.left - f.left + b.cursorX * w,
    top,
    cellHeight: h,
    roomBelow: f.height - (top + h),
    font: String(term.options.fontFamily ?? "monospace"),
    fontSize: Number(term.options.fontSize ?? 14),
  };
}

const KIND_ICONS = { history: History, snippet: Sparkles, path: FolderOpen } as const;

function Popup({ sessionId, view, at }: { sessionId: string; view: NonNullable<SmartInputView["popup"]>; at: Cursor }) {
  const below = at.roomBelow > 180;
  const style: CSSProperties = below ? { left: at.left, top: at.top + at.cellHeight + 2 } : { left: at.left, bottom: `calc(100% - ${at.top - 2}px)` };
  const pick = (i: number) => {
    smartInputOf(sessionId)?.accept(i);
    focusTerminal(sessionId);
  };
  return (
    <div style={style} className="absolute z-30 w-80 max-w-[90%] rounded-md border border-line bg-elevated py-1 text-xs shadow-lg" data-smart-popup>
      <ul role="listbox" aria-label="Suggestions">
        {view.items.map((it: Suggestion, i) => {
          const Icon = it.kind === "path" ? (it.label.endsWith("/") ? FolderOpen : FileText) : KIND_ICONS[it.kind];
          const typedPart = it.label.slice(0, Math.max(0, it.label.length - it.insert.trimEnd().length));
          return (
            <li
              key={it.kind + it.label}
              role="option"
              aria-selected={i === view.chosen}
              data-smart-item={it.kind}
              className={"flex cursor-pointer items-center gap-2 px-2 py-0.5 font-mono " + (i === view.chosen ? "bg-selected" : "hover:bg-hover")}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => pick(i)}
            >
              <Icon className="size-3.5 shrink-0 text-muted" aria-hidden />
              <span className="min-w-0 flex-1 truncate">
                <span className="text-muted">{typedPart}</span>
                {it.label.slice(typedPart.length)}
              </span>
              {it.detail && <span className="shrink-0 truncate font-sans text-2xs text-muted">{it.detail}</span>}
            </li>
          );
        })}
      </ul>
      <div className="mt-1 flex gap-3 border-t border-line px-2 pt-1 text-2xs text-muted">
        <span>
          <Kbd>Tab</Kbd> accept
        </span>
        <span>
          <Kbd>Alt ↓</Kbd> next
        </span>
        <span>
          <Kbd>Esc</Kbd> hide
        </span>
      </div>
    </div>
  );
}

function Ghost({ text, at }: { text: string; at: Cursor }) {
  return (
    <div
      className="pointer-events-none absolute z-20 flex items-center gap-1 whitespace-pre text-muted opacity-70"
      style={{ left: at.left, top: at.top, height: at.cellHeight, fontFamily: at.font, fontSize: at.fontSize }}
      data-smart-ghost
    >
      <span>{text}</span>
      <Kbd className="opacity-80">→</Kbd>
    </div>
  );
}

function Chip({ sessionId, chip }: { sessionId: string; chip: NonNullable<SmartInputView["chip"]> }) {
  return (
    <div className="absolute right-3 bottom-3 z-30 flex items-center gap-2 rounded-md border border-line bg-elevated px-2 py-1 text-xs shadow-lg" data-smart-chip>
      <AlertTriangle className="size-3.5 text-danger" aria-hidden />
      <span className="font-medium">{chipLabel(chip.exitCode)}</span>
      <Button size="sm" variant="ghost" onClick={() => askViruzAboutFailure(sessionId, "explain")}>
        Explain
      </Button>
      <Button size="sm" variant="ghost" onClick={() => askViruzAboutFailure(sessionId, "fix")}>
        Suggest fix
      </Button>
      <Button size="sm" variant="ghost" onClick={() => smartInputOf(sessionId)?.dismissChip()}>
        Dismiss
      </Button>
    </div>
  );
}

function PlainEnglish({ sessionId, nl, at }: { sessionId: string; nl: NonNullable<SmartInputView["nl"]>; at: Cursor | null }) {
  const c = smartInputOf(sessionId);
  const style: CSSProperties = at ? { left: Math.max(8, Math.min(at.left, 9999)), top: at.roomBelow > 120 ? at.top + at.cellHeight + 2 : Math.max(4, at.top - 110) } : { left: 12, top: 12 };
  return (
    <div style={style} className="absolute z-40 flex w-96 max-w-[90%] flex-col gap-1 rounded-md border border-line bg-elevated p-2 text-xs shadow-lg" data-smart-nl>
      <label className="font-medium" htmlFor={"smart-nl-" + sessionId}>
        Describe a command
      </label>
      <div className="flex items-center gap-2">
        <Input
          id={"smart-nl-" + sessionId}
          size="sm"
          autoFocus
          placeholder="find files over 100MB here"
          value={nl.text}
          onChange={(e) => c?.editPlainEnglish(e.currentTarget.value)}
          onBlur={() => c?.blurPlainEnglish()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void c?.submitPlainEnglish().then(() => {
                if (!smartInputOf(sessionId)?.current().nl) focusTerminal(sessionId);
              });
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              c?.closePlainEnglish();
              focusTerminal(sessionId);
            }
          }}
        />
        {nl.busy && <Loader2 className="size-4 shrink-0 animate-spin text-muted" aria-label="Asking" />}
      </div>
      {nl.error ? (
        <p role="alert" className="text-danger">
          {nl.error}
        </p>
      ) : (
        <p className="text-2xs text-muted">Typed at the prompt for you to review. It never runs by itself</p>
      )}
    </div>
  );
}

export function SmartInputOverlay({ sessionId }: { sessionId: string }) {
  const on = useServiceEnabled(SMART_INPUT_SERVICE);
  const view = useSmartInputView((s) => s.views[sessionId]);
  const frame = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<Cursor | null>(null);
  useLayoutEffect(() => {
    if (frame.current && view && (view.popup || view.ghost || view.nl)) setAt(cursorIn(frame.current, sessionId));
  }, [view, sessionId]);
  if (!on || !view) return null;
  return (
    <div ref={frame} className="pointer-events-none absolute inset-0 z-20 [&>*]:pointer-events-auto" data-smart-input={sessionId} data-prompt-state={view.prompt}>
      {view.popup && at && <Popup sessionId={sessionId} view={view.popup} at={at} />}
      {view.ghost && !view.popup && at && <Ghost text={view.ghost} at={at} />}
      {view.chip && <Chip sessionId={sessionId} chip={view.chip} />}
      {view.nl && <PlainEnglish sessionId={sessionId} nl={view.nl} at={at} />}
    </div>
  );
}
