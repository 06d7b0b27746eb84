// What each hop of a built-in SSH session negotiated, fetched from the core when the view opens
// and again whenever the session's status changes.
import { useEffect, useState } from "react";
import { ShieldCheck } from "lucide-react";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { Badge, Button, Dialog } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { SECURITY_NOTE, SECURITY_UNAVAILABLE, securitySections, type HopSecurity } from "../model/prompts";
import { useSecurityDialog } from "../store/securityDialog";

export type SecurityState = "loading" | "unavailable" | HopSecurity[];

// What the session shows of itself here; absent once the session is gone.
export interface SecuritySessionInfo {
  username?: string;
  host?: string;
  status?: string;
}

export function useConnectionSecurity(sessionId: string, status: string | undefined): SecurityState {
  const [state, setState] = useState<SecurityState>(() => (isDesktop() ? "loading" : "unavailable"));
  useEffect(() => {
    if (!isDesktop()) return;
    let current = true;
    invokeCommand<{ hops?: unknown } | null>("get_connection_security", { sessionId })
      .then((r) => {
        if (current) setState(r && Array.isArray(r.hops) ? (r.hops as HopSecurity[]) : "unavailable");
      })
      .catch(() => {
        if (current) setState("unavailable");
      });
    return () => {
      current = false;
    };
  }, [sessionId, status]);
  return state;
}

export function SecurityView({
  sessionId,
  session,
  onClose,
}: {
  sessionId: string;
  session?: SecuritySessionInfo;
  onClose: () => void;
}) {
  const state = useConnectionSecurity(sessionId, session?.status);
  const description = session ? (
    <span className="font-mono">{`${session.username ?? ""}@${session.host ?? ""}`}</span>
  ) : undefined;
  return (
    <Dialog
      open
      onClose={onClose}
      size="lg"
      title="Connection security"
      description={description}
      icon={<ShieldCheck className="size-5 text-muted" />}
      footer={
        <Button variant="secondary" onClick={onClose}>
          Close
        </Button>
      }
    >
      <div data-security-view className="flex flex-col gap-4 select-text">
        {state === "loading" ? (
          <p className="text-muted">Loading…</p>
        ) : state === "unavailable" || state.length === 0 ? (
          <p className="text-muted">{SECURITY_UNAVAILABLE}</p>
        ) : (
          securitySections(state).map((s, i) => (
            <section key={i} data-hop={i} className="flex flex-col gap-2">
              <div className="flex flex-wrap items-center gap-2">
                <h3 className="font-medium text-fg">{s.heading}</h3>
                <span className="font-mono text-muted">{s.host}</span>
                <Badge tone={s.badge.tone} dot={s.badge.tone === "success"}>
                  {s.badge.text}
                </Badge>
              </div>
              <dl className="rounded-md border border-line bg-canvas px-3 py-2">
                {s.rows.map((r, k) => (
                  <div key={k} className="grid grid-cols-[9rem_1fr] gap-2 py-0.5">
                    <dt className="text-muted">{r.label}</dt>
                    <dd className="font-mono break-all">{r.value}</dd>
                  </div>
                ))}
              </dl>
            </section>
          ))
        )}
        <p className="text-xs text-muted">{SECURITY_NOTE}</p>
      </div>
    </Dialog>
  );
}

function sessionInfo(raw: Record<string, unknown> | undefined): SecuritySessionInfo | undefined {
  if (!raw) return undefined;
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  return { username: text(raw.username), host: text(raw.host), status: text(raw.status) };
}

// Mounted once by the page shell: shows the view while a session id is set.
export function SecurityViewHost() {
  const sessionId = useSecurityDialog((s) => s.securitySessionId);
  const close = useSecurityDialog((s) => s.close);
  const raw = useTerminalStore((s) => (sessionId ? s.sessions[sessionId] : undefined));
  if (!sessionId) return null;
  return <SecurityView key={sessionId} sessionId={sessionId} session={sessionInfo(raw)} onClose={() => close("security")} />;
}
