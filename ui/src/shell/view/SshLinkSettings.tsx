// The "ssh:// links" settings card: who opens the links now, and one button to take them over
// or give them back.
import { useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, Info, Link, XCircle } from "lucide-react";
import { Button, SectionHeader, cn } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { dialogs } from "../store/dialogs";
import type { ConfirmOptions } from "../../hosts/store/launchArgs";
import {
  SSH_LINK_CARD_ID,
  SSH_LINK_DESCRIPTION,
  SSH_LINK_TITLE,
  changeSshLinkHandler,
  failureText,
  loadSshLinkState,
  setSshLinkHandler,
  sshLinkCardView,
  type CardLine,
  type SshLinkState,
} from "../store/sshLinkCard";

const confirmWithDialog = (o: ConfirmOptions) =>
  dialogs.confirm({ type: o.type, title: o.title, message: o.message, confirmText: o.confirmLabel, cancelText: o.cancelLabel });

const TONE_CLASS: Record<CardLine["tone"], string> = {
  error: "text-danger",
  success: "text-success",
  warning: "text-warning",
  plain: "text-muted",
};

function LineIcon({ line }: { line: CardLine }) {
  const c = "size-3.5 shrink-0";
  if (line.icon === "link") return <Link className={c} aria-hidden="true" />;
  if (line.tone === "error") return <XCircle className={c} aria-hidden="true" />;
  if (line.tone === "success") return <CheckCircle2 className={c} aria-hidden="true" />;
  if (line.tone === "warning") return <AlertTriangle className={c} aria-hidden="true" />;
  return <Info className={c} aria-hidden="true" />;
}

function Notice({ line }: { line: CardLine }) {
  const role = line.tone === "error" ? "alert" : line.tone === "warning" ? "status" : undefined;
  return (
    <p role={role} className={cn("flex items-center gap-1.5 text-xs", TONE_CLASS[line.tone])}>
      <LineIcon line={line} />
      <span>{line.text}</span>
    </p>
  );
}

const Example = ({ children }: { children: string }) => <code className="font-mono">{children}</code>;

export function SshLinkSettings({ confirm = confirmWithDialog }: { confirm?: (o: ConfirmOptions) => Promise<boolean> }) {
  const desktop = isDesktop();
  const [state, setState] = useState<SshLinkState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    if (desktop)
      loadSshLinkState().then(
        (s) => shown.current && setState(s),
        (e) => shown.current && setError(failureText(e)),
      );
    return () => {
      shown.current = false;
    };
  }, [desktop]);

  const view = sshLinkCardView(desktop, state, error);
  const change = async (enabled: boolean) => {
    if (!state) return;
    try {
      // Busy only once the user has said yes.
      const next = await changeSshLinkHandler(state, enabled, confirm, (e) => {
        setBusy(true);
        setError(null);
        return setSshLinkHandler(e);
      });
      if (next && shown.current) setState(next);
    } catch (e) {
      if (shown.current) setError(failureText(e));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  return (
    <section id={SSH_LINK_CARD_ID} className="flex flex-col gap-2">
      <SectionHeader title={SSH_LINK_TITLE} description={SSH_LINK_DESCRIPTION} />
      {view.lines.map((line, i) => (
        <Notice key={i} line={line} />
      ))}
      {view.button && (
        <div>
          <Button
            size="sm"
            variant={view.button.primary ? "primary" : "secondary"}
            loading={busy}
            onClick={() => void change(view.button!.enable)}
          >
            {view.button.label}
          </Button>
        </div>
      )}
      <p className="text-xs text-muted">
        Quenvel asks before connecting from a link and only accepts plain ssh://user@host:port addresses. From a terminal
        or a shortcut: <Example>quenvel user@host</Example>, <Example>quenvel ssh://user@host:2222</Example> or{" "}
        <Example>{'quenvel --host "Saved host"'}</Example>.
      </p>
    </section>
  );
}
