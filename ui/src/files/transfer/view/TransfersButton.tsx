// The title bar's transfer button: the queue's state in one line, and a pop-over listing every
// transfer with its progress and its buttons. Shown only while the queue is not empty.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { AlertTriangle, ArrowDownToLine, ArrowUpFromLine, ArrowUpDown, Pause, Play, RotateCcw, Trash2, X } from "lucide-react";
import { cn, IconButton, listenForDismiss } from "../../../kit/ui";
import { percentOf } from "../model/bytes";
import { buttonLabel, isActive, retryLabel, statusLine, whereText, type Transfer } from "../model/transfer";
import { concurrencyOf, transferSettings, useTransferStore } from "../store/transferStore";

const CONCURRENCY_CHOICES = [1, 2, 3, 4, 5, 6];

function TransferRow({ t }: { t: Transfer }) {
  const store = useTransferStore.getState();
  const moving = t.status === "running" || t.status === "paused";
  const percent = percentOf(t.bytes, t.total);
  const where = whereText(t);
  const status = statusLine(t);
  return (
    <li aria-label={`${t.name} ${status}`} className="flex items-start gap-2 px-3 py-2">
      <span className="mt-0.5 shrink-0 text-muted" title={t.direction === "upload" ? "Upload" : "Download"}>
        {t.direction === "upload" ? <ArrowUpFromLine className="size-4" /> : <ArrowDownToLine className="size-4" />}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate font-mono text-xs" title={where}>
            {t.name}
          </span>
          {moving && t.total > 0 && <span className="shrink-0 text-xs tabular-nums text-muted">{percent}%</span>}
        </div>
        {moving && (
          <div
            role="progressbar"
            aria-label={`${t.name} progress`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            className="mt-1 h-1 overflow-hidden rounded bg-line"
          >
            <div className={cn("h-full", t.status === "paused" ? "bg-muted" : "bg-accent")} style={{ width: `${percent}%` }} />
          </div>
        )}
        <div
          className={cn("mt-1 truncate text-xs", t.status === "failed" ? "text-danger" : "text-muted")}
          title={t.status === "failed" ? t.error || "Failed" : t.current || where}
        >
          {status}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        {t.status === "running" && <IconButton size="sm" label="Pause" icon={<Pause />} onClick={() => store.pause(t.id)} />}
        {t.status === "paused" && <IconButton size="sm" label="Resume" icon={<Play />} onClick={() => store.resume(t.id)} />}
        {(t.status === "failed" || t.status === "cancelled") && (
          <IconButton size="sm" label={retryLabel(t)} icon={<RotateCcw />} onClick={() => store.retry(t.id)} />
        )}
        {isActive(t) ? (
          <IconButton size="sm" label="Cancel" icon={<X />} onClick={() => store.cancel(t.id)} />
        ) : (
          <IconButton size="sm" label="Remove from list" icon={<Trash2 />} onClick={() => store.dismiss(t.id)} />
        )}
      </div>
    </li>
  );
}

function TransfersPopover({ anchor, onClose }: { anchor: HTMLElement; onClose: () => void }) {
  const transfers = useTransferStore((s) => s.transfers);
  const ref = useRef<HTMLDivElement>(null);
  const [concurrency, setConcurrency] = useState(() => concurrencyOf(transferSettings.read()));
  const rect = anchor.getBoundingClientRect();

  useEffect(() => {
    return listenForDismiss((t) => !!ref.current?.contains(t) || anchor.contains(t), onClose);
  }, [anchor, onClose]);

  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-label="File transfers"
      className="fixed z-50 flex max-h-[70vh] flex-col rounded-lg border border-line bg-surface shadow-lg"
      style={{ width: "min(24rem, calc(100vw - 16px))", top: rect.bottom + 4, right: Math.max(8, window.innerWidth - rect.right) }}
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <span className="flex-1 text-sm font-semibold">Transfers</span>
        {transfers.some((t) => !isActive(t)) && (
          <button type="button" className="text-xs text-muted hover:text-fg" onClick={() => useTransferStore.getState().clearFinished()}>
            Clear finished
          </button>
        )}
        <IconButton size="sm" label="Close" icon={<X />} onClick={onClose} />
      </div>
      <ul className="min-h-0 flex-1 divide-y divide-line overflow-y-auto">
        {transfers.map((t) => (
          <TransferRow key={t.id} t={t} />
        ))}
      </ul>
      <div className="flex items-center gap-2 border-t border-line px-3 py-2 text-xs">
        <label htmlFor="transfer-concurrency" className="flex-1 text-muted">
          Transfers at the same time
        </label>
        <select
          id="transfer-concurrency"
          className="rounded border border-line bg-surface px-1 py-0.5"
          value={concurrency}
          onChange={(e) => {
            const n = Number(e.target.value);
            setConcurrency(n);
            transferSettings.write(n);
          }}
        >
          {CONCURRENCY_CHOICES.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </div>
    </div>,
    document.body,
  );
}

export function TransfersButton() {
  const transfers = useTransferStore((s) => s.transfers);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  if (transfers.length === 0) return null;
  const failedOnly = transfers.some((t) => t.status === "failed") && !transfers.some(isActive);
  return (
    <>
      <button
        type="button"
        title="File transfers"
        aria-expanded={!!anchor}
        className="flex h-7 shrink-0 items-center gap-1.5 rounded-md px-1.5 text-xs text-muted transition-colors hover:bg-hover hover:text-fg"
        onClick={(e) => {
          const el = e.currentTarget;
          setAnchor((a) => (a ? null : el));
        }}
      >
        {failedOnly ? <AlertTriangle className="size-4 text-danger" aria-hidden="true" /> : <ArrowUpDown className="size-4" aria-hidden="true" />}
        <span>{buttonLabel(transfers)}</span>
      </button>
      {anchor && <TransfersPopover anchor={anchor} onClose={() => setAnchor(null)} />}
    </>
  );
}
