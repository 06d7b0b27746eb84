// The transfer panel over a session's terminal: what the server waits for and the choice of
// files or folder, the progress of a running transfer, and how it ended.
import { useRef } from "react";
import { Button } from "../../../kit/ui";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { answerPick, cancelTransfer, removeRecord, useTransfers } from "../store/records";
import {
  BROWSER_DOWNLOADS,
  SAVE_FOLDER_TITLE,
  chooseButton,
  chooseText,
  endText,
  panelTitle,
  progressText,
  protocolLabel,
  type TerminalTransfer,
} from "../model/transfer";

async function chooseFolder(sessionId: string): Promise<void> {
  if (!isDesktop()) return answerPick(sessionId, { folder: BROWSER_DOWNLOADS });
  const folder = await invokeCommand<string | null>("pick_local_dir", { title: SAVE_FOLDER_TITLE, defaultDir: null }).catch(() => null);
  if (folder) answerPick(sessionId, { folder });
}

function Choose({ t }: { t: TerminalTransfer }) {
  const input = useRef<HTMLInputElement>(null);
  const sending = t.direction === "send";
  return (
    <>
      <p>{chooseText(t)}</p>
      {sending && (
        <input
          ref={input}
          type="file"
          multiple
          hidden
          data-transfer-files=""
          {...(t.folder ? { webkitdirectory: "" } : {})}
          onChange={(e) => {
            const files = Array.from(e.currentTarget.files ?? []);
            e.currentTarget.value = "";
            if (files.length > 0) answerPick(t.sessionId, { files });
          }}
        />
      )}
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={() => cancelTransfer(t.sessionId)}>
          Cancel
        </Button>
        <Button size="sm" variant="primary" onClick={() => (sending ? input.current?.click() : void chooseFolder(t.sessionId))}>
          {chooseButton(t)}
        </Button>
      </div>
    </>
  );
}

function Running({ t }: { t: TerminalTransfer }) {
  const p = progressText(t);
  return (
    <>
      <div className="flex items-baseline justify-between gap-2">
        <span className="truncate font-medium">{p.name}</span>
        <span className="shrink-0 text-xs text-muted">{p.amount}</span>
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={p.percent ?? undefined}
        className="h-1.5 overflow-hidden rounded bg-canvas"
      >
        <div className={"h-full bg-accent " + (p.percent === null ? "w-1/3 animate-pulse" : "")} style={p.percent === null ? undefined : { width: p.percent + "%" }} />
      </div>
      <div className="flex items-center justify-between gap-2">
        <span className="truncate text-xs text-muted">{p.count}</span>
        <Button size="sm" variant="ghost" onClick={() => cancelTransfer(t.sessionId)}>
          Cancel
        </Button>
      </div>
    </>
  );
}

function Ended({ t }: { t: TerminalTransfer }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <span className={t.stage === "failed" ? "text-danger" : ""}>{endText(t)}</span>
      <div className="flex shrink-0 gap-2">
        {t.stage === "done" && t.saveDir && isDesktop() && (
          <Button size="sm" variant="ghost" onClick={() => void invokeCommand("reveal_local_path", { path: t.saveDir }).catch(() => {})}>
            Show
          </Button>
        )}
        <Button size="sm" onClick={() => removeRecord(t.sessionId)}>
          Close
        </Button>
      </div>
    </div>
  );
}

export function TransferPanel({ sessionId }: { sessionId: string }) {
  const t = useTransfers((s) => s.transfers[sessionId]);
  const picking = useTransfers((s) => !!s.picking[sessionId]);
  if (!t) return null;
  const stage = picking ? "choose" : t.stage;
  return (
    <section
      aria-label={panelTitle(t)}
      data-transfer-panel={stage}
      className="absolute right-3 top-3 z-40 flex w-[min(26rem,calc(100%-1.5rem))] flex-col gap-2 rounded-md border border-line bg-surface p-3 text-sm text-fg shadow-lg"
    >
      <header className="flex items-baseline justify-between gap-2">
        <h3 className="font-medium">{panelTitle(t)}</h3>
        <span className="text-xs text-muted">{protocolLabel(t.protocol)}</span>
      </header>
      {stage === "choose" ? <Choose t={t} /> : stage === "running" ? <Running t={t} /> : <Ended t={t} />}
    </section>
  );
}
