// The tmux sessions on a session's host, from the background scan: attach, switch, detach or
// start one. Shown as a popover from the header's chip and above the tools panel's tmux pack.
import { useEffect, useState } from "react";
import { LogOut, RefreshCw } from "lucide-react";
import { Badge, Button, IconButton, Input, cn } from "../../../kit/ui";
import { isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import { tmuxOf } from "../../../terminal/store/tracking";
import type { DetectedTmuxSession } from "../../../terminal/model/tmux";
import type { Session } from "../../../terminal/model/records";
import { ContextPopup, type PopupPosition } from "../../../shell/view/workspace/ContextPopup";
import { useClock } from "./common";

const RESCAN_AFTER_MS = 15_000;

export function scanAge(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 5) return "just now";
  if (s < 60) return s + "s ago";
  return Math.floor(s / 60) + "m ago";
}

const listedOf = (s: Session): DetectedTmuxSession[] => (Array.isArray(s.detectedTmuxSessions) ? (s.detectedTmuxSessions as DetectedTmuxSession[]) : []);

export function tmuxStatusLine(s: Session, now: number, desktop = isDesktop()): { text: string; error?: boolean } | null {
  const t = tmuxOf(s);
  if (!desktop) return { text: "Available in the desktop app" };
  if (s.status !== "connected") return { text: "Connect the session to look for tmux sessions" };
  if (t.isScanning && t.scannedAt === null) return { text: "Scanning…" };
  if (t.error) return { text: t.error, error: true };
  if (t.available === false) return { text: t.method === "local" ? "tmux isn’t available in this local shell (on Windows, use a WSL session)" : "tmux isn’t installed on this host" };
  if (t.scannedAt !== null) return { text: "Scanned " + scanAge(now - t.scannedAt) + (t.method === "pty" ? " · uses your saved password, refresh manually" : "") };
  return null;
}

export function TmuxPanel({ sessionId, compact, onAction }: { sessionId: string; compact?: boolean; onAction?: () => void }) {
  const s = useTerminalStore((st) => st.sessions[sessionId]);
  const scan = useTerminalStore((st) => st.scanTmuxSessions);
  const now = useClock(5_000);
  const [name, setName] = useState("");
  const connected = s?.status === "connected";
  const t = tmuxOf(s);

  useEffect(() => {
    if (!connected || !isDesktop()) return;
    const at = tmuxOf(useTerminalStore.getState().sessions[sessionId]).scannedAt;
    if (at === null || Date.now() - at > RESCAN_AFTER_MS) void scan(sessionId);
  }, [sessionId, connected]);

  if (!s) return null;
  const st = useTerminalStore.getState();
  const after = (p: Promise<void>) => void p.then(() => onAction?.());
  const status = tmuxStatusLine(s, now);
  const listed = listedOf(s);
  const current = t.inTmux ? t.attachedSession : null;
  return (
    <div data-tmux-panel={sessionId} className={cn("flex flex-col gap-2 p-2 text-xs", !compact && "border-b border-line")}>
      <div className="flex items-center gap-2">
        <span className="flex-1 font-medium text-fg">tmux sessions</span>
        <IconButton
          size="sm"
          label="Scan again"
          title="Scan again (runs in the background, nothing is typed into the terminal)"
          icon={<RefreshCw className={cn(t.isScanning && "animate-spin")} />}
          disabled={t.isScanning || !connected}
          onClick={() => void scan(sessionId)}
        />
      </div>
      {status && <div className={status.error ? "text-danger" : "text-muted"}>{status.text}</div>}
      {t.inTmux && (
        <div className="flex items-center gap-2">
          <span className="flex-1 truncate">Attached to {t.attachedSession ?? "a tmux session"}</span>
          <Button size="sm" title="Detach (tmux keeps running on the server)" onClick={() => after(st.detachTmux(sessionId))}>
            Detach
          </Button>
        </div>
      )}
      {listed.map((x) => {
        const isCurrent = current !== null && x.name === current;
        const others = Math.max(0, x.attachedClients - (isCurrent ? 1 : 0));
        return (
          <div key={x.name} data-tmux-session={x.name} className="flex items-center gap-2" title={x.created ? "Created " + x.created : undefined}>
            <span className="min-w-0 flex-1 truncate font-mono">{x.name}</span>
            <span className="text-subtle">{x.windows === 1 ? "1 window" : x.windows + " windows"}</span>
            {others > 0 && (
              <span title="Other clients are attached to this session">
                <Badge tone="warning">{others === 1 ? "1 other" : others + " others"}</Badge>
              </span>
            )}
            {isCurrent ? (
              <span className="text-success">Current</span>
            ) : t.inTmux ? (
              <Button size="sm" disabled={!connected} title={"Switch this terminal to \"" + x.name + "\""} onClick={() => after(st.attachTmux(sessionId, x.name))}>
                Switch
              </Button>
            ) : (
              <Button size="sm" disabled={!connected} title={"Attach to \"" + x.name + "\""} onClick={() => after(st.attachTmux(sessionId, x.name))}>
                Attach
              </Button>
            )}
          </div>
        );
      })}
      {connected && t.available === true && listed.length === 0 && <div className="text-muted">No tmux sessions are running on this host.</div>}
      {connected && t.available !== false && (
        <form
          className="flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            const wanted = name.trim();
            setName("");
            after(st.newTmuxSession(sessionId, wanted || undefined));
          }}
        >
          <Input size="sm" aria-label="name (optional)" placeholder="name (optional)" value={name} onChange={(e) => setName(e.target.value)} className="flex-1" />
          <Button size="sm" type="submit">
            New
          </Button>
        </form>
      )}
    </div>
  );
}

export function TmuxChip({ sessionId }: { sessionId: string }) {
  const s = useTerminalStore((st) => st.sessions[sessionId]);
  const detach = useTerminalStore((st) => st.detachTmux);
  const [open, setOpen] = useState<PopupPosition | null>(null);
  if (!s || s.status !== "connected") return null;
  const t = tmuxOf(s);
  const listed = listedOf(s);
  if (!t.inTmux && listed.length === 0) return null;
  return (
    <span className="flex shrink-0 items-center" data-no-window-drag="" onPointerDown={(e) => e.stopPropagation()}>
      <button
        type="button"
        data-tmux-chip=""
        aria-expanded={!!open}
        className="rounded px-1 font-mono text-muted hover:bg-hover hover:text-fg"
        title={t.inTmux ? "Attached to tmux: switch, detach or start sessions" : "tmux sessions on this host"}
        onClick={(e) => setOpen(open ? null : { anchor: e.currentTarget, align: "end" })}
      >
        {t.inTmux ? (t.attachedSession ?? "tmux") : "tmux " + listed.length}
      </button>
      {t.inTmux && <IconButton size="sm" label="Detach from tmux" title="Detach from tmux (it keeps running on the server)" icon={<LogOut />} onClick={() => void detach(sessionId)} />}
      {open && (
        <ContextPopup position={open} onClose={() => setOpen(null)} role="dialog" aria-label="tmux sessions" className="w-80">
          <TmuxPanel sessionId={sessionId} compact onAction={() => setOpen(null)} />
        </ContextPopup>
      )}
    </span>
  );
}
