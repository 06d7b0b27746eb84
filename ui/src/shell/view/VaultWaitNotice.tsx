// Counts the sessions reopened from the last run that wait for the vault, and offers to unlock it.
import { useState } from "react";
import { Lock, X } from "lucide-react";
import { Button, IconButton } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";

export function waitingTitle(n: number): string {
  return (n === 1 ? "1 reopened session is" : n + " reopened sessions are") + " waiting for the vault";
}

// Hidden when nothing waits, or while no more wait than when the user chose "Later".
export function noticeShown(waiting: number, putOff: number | null): boolean {
  return waiting > 0 && (putOff === null || waiting > putOff);
}

export function VaultWaitNotice() {
  const waiting = useTerminalStore((s) => Object.values(s.sessions).filter((x) => x.waitingForVault).length);
  const unlockToReconnect = useTerminalStore((s) => s.unlockToReconnect);
  const [putOff, setPutOff] = useState<number | null>(null);
  if (!noticeShown(waiting, putOff)) return null;
  const later = () => setPutOff(waiting);
  return (
    <div
      role="status"
      className="fixed bottom-4 left-1/2 z-50 flex w-[min(24rem,calc(100vw-2rem))] -translate-x-1/2 flex-col gap-2 rounded-md border border-line bg-elevated p-3 shadow-lg"
    >
      <div className="flex items-start gap-2">
        <Lock className="mt-0.5 size-4 shrink-0 text-muted" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <p className="text-sm text-fg">{waitingTitle(waiting)}</p>
          <p className="text-xs text-subtle">Their saved sign-in details are in the vault. They connect once it’s unlocked.</p>
        </div>
        <IconButton size="sm" label="Later" icon={<X />} onClick={later} />
      </div>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={later}>
          Later
        </Button>
        <Button size="sm" variant="primary" onClick={unlockToReconnect}>
          Unlock to reconnect
        </Button>
      </div>
    </div>
  );
}
