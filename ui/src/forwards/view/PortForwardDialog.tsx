// The Port forwarding panel: a form that starts a tunnel over one of the SSH sessions, the
// saved tunnels of the hosts with their switches, and the forwards that run now.
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { isDesktop } from "../../bridge/bridge";
import { Badge, Button, Dialog, EmptyState, Field, Input, SectionHeader, SegmentedControl, Select, StatusDot, Toggle } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { errorText } from "../../terminal/store/failure";
import type { SavedHost } from "../../hosts/model/normalise";
import {
  checkForm,
  connectedSessionsOfHost,
  describeSavedTunnel,
  forwardRoute,
  isRemoteSshSession,
  kindBadge,
  parsePort,
  preselectSession,
  sessionChoiceLabels,
  sessionName,
  tunnelsOf,
  type Forward,
  type FormField,
  type FormValues,
  type ForwardKind,
  type SavedTunnel,
  type SessionLike,
} from "../model/tunnels";
import {
  dismissNotice,
  forwardsStore,
  refreshForwards,
  startForward,
  stopForward,
  toggleSavedTunnel,
  TUNNELS_SERVICE,
} from "../store/forwardsStore";

const FORM_ID = "pf-form";

// What was typed stays for the next opening of the panel.
let kept: FormValues = {
  sessionId: null,
  kind: "local",
  localPort: "8080",
  remoteHost: "127.0.0.1",
  remotePort: "80",
  serverPort: "8080",
  targetHost: "127.0.0.1",
  targetPort: "3000",
  socksPort: "1080",
};

const KINDS: { value: ForwardKind; label: string }[] = [
  { value: "local", label: "Local (-L)" },
  { value: "remote", label: "Remote (-R)" },
  { value: "dynamic", label: "SOCKS (-D)" },
];

const shownPort = (text: string) => String(parsePort(text) ?? text);

function hint(v: FormValues, kind: ForwardKind): string {
  if (kind === "remote")
    return (
      "The server listens on " + "localhost:" + shownPort(v.serverPort) +
      " and forwards each connection back through the session to the host and port above, as reached from this computer (" +
      "ssh -R" + "). Programs on the server can connect; ports below 1024 usually need root there."
    );
  if (kind === "dynamic")
    return (
      "Starts a SOCKS5 proxy on " + "127.0.0.1:" + shownPort(v.socksPort) + " " + "(" + "ssh -D" +
      "). Point a browser or tool at it: its connections leave from the server. Only this computer can connect."
    );
  return (
    "Listens on " + "127.0.0.1" + " on this computer and forwards through the session (" + "ssh -L" +
    "). The destination is resolved from the server. Only this computer can connect, and tunnels stop when their session closes."
  );
}

export function PortForwardDialog() {
  const open = useTerminalStore((s) => s.isPortForwardOpen);
  const close = () => useTerminalStore.getState().setPortForwardOpen(false);
  const tunnelsOn = useServiceEnabled(TUNNELS_SERVICE);
  const desktop = isDesktop();
  const count = forwardsStore((s) => s.forwards.length);
  const sessions = useTerminalStore((s) => s.sessions);
  const remote = useMemo(() => Object.values(sessions).filter(isRemoteSshSession), [sessions]);
  const idsKey = Object.keys(sessions).join("\n");

  useEffect(() => {
    if (open) void refreshForwards();
  }, [open, idsKey]);

  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      open={open}
      onClose={close}
      size="lg"
      title="Port forwarding"
      description={tunnelsOn ? "Reach services through an SSH session" : "Reach a service on the server through a local port"}
      footerStart={desktop ? <span className="text-xs text-muted">{count + " active tunnel" + (count === 1 ? "" : "s")}</span> : undefined}
      footer={
        <>
          <Button onClick={close}>Close</Button>
          {desktop && remote.length > 0 && (
            <Button type="submit" form={FORM_ID} variant="primary" disabled={busy}>
              {busy ? "Starting…" : "Start tunnel"}
            </Button>
          )}
        </>
      }
    >
      {desktop ? (
        <div className="flex flex-col gap-6">
          <NewTunnel remote={remote} tunnelsOn={tunnelsOn} busy={busy} setBusy={setBusy} />
          {tunnelsOn && <SavedTunnels />}
          <ActiveTunnels />
        </div>
      ) : (
        <EmptyState title="Desktop app only" description="Port forwarding is available in the Quenvel desktop app." />
      )}
    </Dialog>
  );
}

function NewTunnel({ remote, tunnelsOn, busy, setBusy }: { remote: SessionLike[]; tunnelsOn: boolean; busy: boolean; setBusy: (b: boolean) => void }) {
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const choices = remote.map((s) => s.id);
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const labels = useMemo(() => sessionChoiceLabels(remote, (id) => savedHosts.find((h) => h.id === id)?.name), [remote, savedHosts]);
  const [v, setV] = useState<FormValues>(() => ({ ...kept, sessionId: preselectSession(choices, kept.sessionId, activeId) }));
  const [problem, setProblem] = useState<{ field: FormField; message: string } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const sessionId = v.sessionId && choices.includes(v.sessionId) ? v.sessionId : preselectSession(choices, null, activeId);
  const kind: ForwardKind = tunnelsOn ? v.kind : "local";

  const change = (patch: Partial<FormValues>) => {
    setV((cur) => {
      const next = { ...cur, ...patch };
      kept = next;
      return next;
    });
    setProblem(null);
    setFailure(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const check = checkForm({ ...v, sessionId, kind }, forwardsStore.getState().forwards);
    if (!check.ok) return setProblem({ field: check.field, message: check.message });
    setBusy(true);
    setFailure(null);
    try {
      await startForward(check.sessionId, check.start);
    } catch (err) {
      setFailure(errorText(err) || "The tunnel couldn’t be started.");
    } finally {
      setBusy(false);
    }
  };

  if (remote.length === 0)
    return (
      <section aria-label="New tunnel" className="flex flex-col gap-3">
        <SectionHeader title="New tunnel" />
        <EmptyState title="No SSH sessions" description="Connect to an SSH host first. Local terminal sessions can’t forward ports." />
      </section>
    );

  const field = (id: FormField, label: string, key: keyof FormValues, mono = true) => (
    <Field label={label} htmlFor={id} error={problem?.field === id ? problem.message : undefined}>
      <Input
        id={id}
        mono={mono}
        spellCheck={false}
        invalid={problem?.field === id}
        value={String(v[key] ?? "")}
        onChange={(e) => change({ [key]: e.target.value } as Partial<FormValues>)}
      />
    </Field>
  );

  return (
    <section aria-label="New tunnel" className="flex flex-col gap-3">
      <SectionHeader title="New tunnel" />
      <form id={FORM_ID} className="flex flex-col gap-3" onSubmit={(e) => void submit(e)} noValidate>
        <Field label="Session" htmlFor="pf-session" error={problem?.field === "pf-session" ? problem.message : undefined}>
          <Select id="pf-session" value={sessionId ?? ""} onChange={(e) => change({ sessionId: e.target.value })}>
            {remote.map((s) => (
              <option key={s.id} value={s.id}>
                {labels.get(s.id)}
              </option>
            ))}
          </Select>
        </Field>
        {tunnelsOn && (
          <SegmentedControl aria-label="Type" mode="radio" items={KINDS} value={kind} onChange={(k) => change({ kind: k })} />
        )}
        {kind === "local" && (
          <div className="grid grid-cols-3 gap-3">
            {field("pf-local-port", "Local port", "localPort")}
            {field("pf-remote-host", "Destination host", "remoteHost")}
            {field("pf-remote-port", "Port", "remotePort")}
          </div>
        )}
        {kind === "remote" && (
          <div className="grid grid-cols-3 gap-3">
            {field("pf-server-port", "Server port", "serverPort")}
            {field("pf-target-host", "Host on this side", "targetHost")}
            {field("pf-target-port", "Port", "targetPort")}
          </div>
        )}
        {kind === "dynamic" && <div className="grid grid-cols-3 gap-3">{field("pf-socks-port", "Local port", "socksPort")}</div>}
        <p className="text-xs text-subtle">{hint(v, kind)}</p>
        {busy && <p className="text-xs text-muted" role="status">Waiting for the tunnel to start (up to 20s)…</p>}
        {failure && <p className="text-xs text-danger" role="alert">{failure}</p>}
      </form>
    </section>
  );
}

function SavedTunnels() {
  const hosts = useTerminalStore((s) => s.savedHosts).filter((h) => tunnelsOf(h).length > 0);
  if (hosts.length === 0) return null;
  return (
    <section aria-label="Saved tunnels" className="flex flex-col gap-3">
      <SectionHeader title="Saved tunnels" description="Defined in each host’s Advanced settings" />
      {hosts.map((h) => (
        <div key={h.id} className="flex flex-col gap-2">
          <p className="text-xs font-medium text-muted">{h.name || h.host}</p>
          {tunnelsOf(h).map((t) => (
            <SavedTunnelRow key={t.id} host={h} tunnel={t} />
          ))}
        </div>
      ))}
    </section>
  );
}

function SavedTunnelRow({ host, tunnel }: { host: SavedHost; tunnel: SavedTunnel }) {
  const running = forwardsStore((s) => s.forwards.find((f) => f.savedId === tunnel.id));
  const starting = forwardsStore((s) => !!s.starting[tunnel.id]);
  const error = forwardsStore((s) => s.savedErrors[tunnel.id]);
  const sessions = useTerminalStore((s) => s.sessions);
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const connected = connectedSessionsOfHost(sessions, activeId, host.id).length > 0;
  const via = running ? sessions[running.sessionId] : undefined;
  const description = running
    ? "Running via " + (via ? sessionName(via) : "")
    : starting
      ? "Starting…"
      : connected
        ? tunnel.name
          ? describeSavedTunnel(tunnel)
          : "Stopped"
        : "Starts when you connect to " + (host.name || host.host || "");
  const badge = kindBadge(tunnel.kind);
  return (
    <div className="flex flex-col gap-1" data-saved-tunnel={tunnel.id}>
      <Toggle
        label={tunnel.name || describeSavedTunnel(tunnel)}
        description={description}
        checked={!!running || starting}
        disabled={starting || (!running && !connected) || !isDesktop()}
        aside={
          <>
            {badge && <Badge>{badge}</Badge>}
            {tunnel.autoStart && <Badge>Auto</Badge>}
          </>
        }
        onChange={(on) => void toggleSavedTunnel(host.id, tunnel.id, on).catch(() => {})}
      />
      {error && !running && <p className="text-xs text-danger">{error}</p>}
    </div>
  );
}

function savedTunnelName(hosts: readonly SavedHost[], savedId: string | null): string | null {
  if (!savedId) return null;
  for (const h of hosts) {
    const t = tunnelsOf(h).find((x) => x.id === savedId);
    if (t) return t.name || describeSavedTunnel(t);
  }
  return null;
}

function ActiveTunnels() {
  const forwards = forwardsStore((s) => s.forwards);
  const notices = forwardsStore((s) => s.notices);
  const listError = forwardsStore((s) => s.listError);
  return (
    <section aria-label="Active tunnels" className="flex flex-col gap-3">
      <SectionHeader
        title={
          <span className="flex items-center gap-2">
            Active tunnels <Badge>{forwards.length}</Badge>
          </span>
        }
        actions={
          <Button size="sm" onClick={() => void refreshForwards()}>
            Refresh
          </Button>
        }
      />
      {notices.map((n) => (
        <div key={n.id} className="flex items-center justify-between gap-2 rounded-sm border border-line px-2 py-1.5 text-xs" data-forward-notice="">
          <span>{n.text}</span>
          <Button size="sm" variant="ghost" onClick={() => dismissNotice(n.id)}>
            Dismiss
          </Button>
        </div>
      ))}
      {listError && (
        <div className="flex items-center justify-between gap-2 text-xs text-danger">
          <span>{"Couldn’t load tunnels: " + listError}</span>
          <Button size="sm" onClick={() => void refreshForwards()}>
            Retry
          </Button>
        </div>
      )}
      {forwards.length === 0 && !listError && <p className="text-xs text-muted">No active tunnels</p>}
      {forwards.length > 0 && (
        <ul className="flex flex-col gap-1.5">
          {forwards.map((f) => (
            <ForwardRow key={f.id} f={f} />
          ))}
        </ul>
      )}
    </section>
  );
}

function ForwardRow({ f }: { f: Forward }) {
  const session = useTerminalStore((s) => s.sessions[f.sessionId]);
  const hosts = useTerminalStore((s) => s.savedHosts);
  const [stopping, setStopping] = useState(false);
  const [stopError, setStopError] = useState<string | null>(null);
  const route = forwardRoute(f);
  const badge = kindBadge(f.kind);
  const saved = savedTunnelName(hosts, f.savedId);
  const stop = async () => {
    setStopping(true);
    setStopError(null);
    try {
      await stopForward(f.id);
    } catch (e) {
      setStopError(errorText(e));
      setStopping(false);
    }
  };
  return (
    <li className="flex items-center gap-2 rounded-sm border border-line px-2 py-1.5" data-forward-id={f.id}>
      <StatusDot tone={stopping ? "warning" : "success"} label={stopping ? "Stopping" : "Active"} />
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate font-mono text-xs" data-forward-route="">
          {route.from} → {route.to}
        </span>
        <span className="text-xs text-muted">
          {badge && <Badge className="mr-1">{badge}</Badge>}
          {session ? "via " + sessionName(session) : "Closed session"}
          {saved && " · saved tunnel " + saved}
        </span>
        {stopError && <span className="text-xs text-danger">{"Couldn’t stop: " + stopError}</span>}
      </div>
      <Button size="sm" disabled={stopping} onClick={() => void stop()}>
        {stopping ? "Stopping…" : "Stop"}
      </Button>
    </li>
  );
}
