// The launcher: turns a web app on a port of a session's server (or any address) into a
// preview window, through a forward when the session is remote. Mounted by the root frame.
import { useEffect, useId, useMemo, useState } from "react";
import { Globe } from "lucide-react";
import { Button } from "../../kit/Button";
import { Dialog } from "../../kit/Dialog";
import { Field, Input, Select } from "../../kit/inputs";
import { SegmentedControl } from "../../kit/SegmentedControl";
import { sessionName, type SessionLike } from "../../forwards/model/tunnels";
import { registerShortcutHandler } from "../../shell/store/shortcuts";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import {
  WEB_PREVIEW_SERVICE,
  deviceOptionLabel,
  errorText,
  kEnterAddress,
  kEnterPort,
  previewDevice,
  previewDevices,
  portFieldText,
  rememberPreview,
  type PreviewTarget,
  type WebPreviewSettings,
} from "../model/preview";
import { installScreenshotListener, isLocalSession, isPreviewCandidate, openWebPreview, previewLauncherStore } from "../store/previewStore";

type Mode = "port" | "url";

function choiceLabel(s: SessionLike): string {
  const name = sessionName(s);
  if (isLocalSession(s)) return name + " (this computer)";
  return (s.customName ?? "").trim() ? `${name} (${s.username ?? ""}@${s.host ?? ""})` : name;
}

// The entry points that live while the service is on: the shortcut and the screenshot listener.
function useServiceHooks(on: boolean): void {
  useEffect(() => {
    if (!on) {
      previewLauncherStore.getState().hide();
      return;
    }
    installScreenshotListener();
    return registerShortcutHandler("web-preview", () => {
      previewLauncherStore.getState().show();
      return true;
    });
  }, [on]);
}

export function PreviewLauncher() {
  const on = useServiceEnabled(WEB_PREVIEW_SERVICE);
  useServiceHooks(on);
  const open = previewLauncherStore((s) => s.open);
  if (!on || !open) return null;
  return <LauncherDialog />;
}

function LauncherDialog() {
  const requested = previewLauncherStore((s) => s.sessionId);
  const hide = previewLauncherStore((s) => s.hide);
  const sessions = useTerminalStore((s) => s.sessions);
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const settings = useTerminalStore((s) => s.settings);
  const updateSettings = useTerminalStore((s) => s.updateSettings);
  const wp = (settings?.webPreview ?? {}) as WebPreviewSettings;

  const candidates = useMemo(() => Object.values(sessions).filter((s) => isPreviewCandidate(s as SessionLike)), [sessions]);
  const [initial] = useState(() => {
    const ids = candidates.map((s) => s.id);
    if (requested && ids.includes(requested)) return requested;
    if (activeId && ids.includes(activeId)) return activeId;
    return ids[0] ?? "";
  });
  const recentOf = (id: string) => {
    const hostId = sessions[id]?.hostId;
    return hostId ? wp.recent?.[hostId] : undefined;
  };
  const [mode, setMode] = useState<Mode>(candidates.length > 0 ? "port" : "url");
  const [sessionId, setSessionId] = useState(initial);
  const [port, setPort] = useState(() => (recentOf(initial) ? String(recentOf(initial)!.port) : ""));
  const [path, setPath] = useState(() => recentOf(initial)?.path ?? "");
  const [host, setHost] = useState("localhost");
  const [address, setAddress] = useState("");
  const [device, setDevice] = useState(previewDevice(wp.device).id);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { session: useId(), port: useId(), path: useId(), host: useId(), address: useId(), size: useId() };

  const chosen = sessions[sessionId] as SessionLike | undefined;
  const remote = !!chosen && !isLocalSession(chosen);

  const pickSession = (id: string) => {
    setSessionId(id);
    const r = recentOf(id);
    if (r) {
      setPort(String(r.port));
      setPath(r.path ?? "");
    }
  };

  const go = async (external: boolean) => {
    if (working) return;
    let target: PreviewTarget;
    if (mode === "url") {
      if (!address.trim()) return setError(kEnterAddress);
      target = { kind: "url", url: address };
    } else {
      if (!sessionId || !sessions[sessionId]) return setError(kEnterPort);
      target = { kind: "port", sessionId, remotePort: port === "" ? 0 : Number(port), remoteHost: host, path };
    }
    setError(null);
    setWorking(true);
    try {
      await openWebPreview(target, { device, external });
      const hostId = target.kind === "port" ? sessions[target.sessionId]?.hostId : undefined;
      updateSettings({
        webPreview: rememberPreview(
          wp,
          device,
          target.kind === "port" && hostId ? { hostId, port: target.remotePort, path: target.path } : undefined,
        ),
      });
      hide();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void go(false);
    }
  };

  const status = working ? (mode === "port" && remote ? "Starting a tunnel…" : "Opening…") : null;
  const hint = `Opens through a tunnel on this session's connection (127.0.0.1 on this computer to ${host.trim() || "localhost"}:${port || "port"} on the server)`;

  return (
    <Dialog
      open
      onClose={hide}
      title="Web preview"
      description="Open a web app running on a server in a built-in browser"
      icon={<Globe />}
      panelAttributes={{ "data-preview-launcher": "" }}
      footer={
        <>
          <Button variant="ghost" onClick={hide} disabled={working}>
            Cancel
          </Button>
          <Button onClick={() => void go(true)} disabled={working}>
            System browser
          </Button>
          <Button variant="primary" onClick={() => void go(false)} loading={working}>
            Open preview
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <Field label="Open">
          <SegmentedControl<Mode>
            aria-label="Open"
            mode="radio"
            value={mode}
            onChange={setMode}
            items={[
              { value: "port", label: "Server port", disabled: candidates.length === 0 || working },
              { value: "url", label: "Address", disabled: working },
            ]}
          />
        </Field>
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        {mode === "port" ? (
          <>
            <Field label="Session" htmlFor={ids.session}>
              <Select id={ids.session} value={sessionId} disabled={working} onChange={(e) => pickSession(e.target.value)}>
                {candidates.map((s) => (
                  <option key={s.id} value={s.id}>
                    {choiceLabel(s as SessionLike)}
                  </option>
                ))}
              </Select>
            </Field>
            <div className="flex gap-2">
              <Field label="Port" htmlFor={ids.port} className="w-28">
                <Input
                  id={ids.port}
                  autoFocus
                  mono
                  inputMode="numeric"
                  placeholder="3000"
                  value={port}
                  disabled={working}
                  onChange={(e) => setPort(portFieldText(e.target.value))}
                  onKeyDown={onEnter}
                />
              </Field>
              <Field label="Path" htmlFor={ids.path} className="flex-1">
                <Input id={ids.path} mono placeholder="/" value={path} disabled={working} onChange={(e) => setPath(e.target.value)} onKeyDown={onEnter} />
              </Field>
            </div>
            <Field label="Host on the server" htmlFor={ids.host} hint={remote ? hint : undefined}>
              <Input id={ids.host} mono placeholder="localhost" value={host} disabled={working} onChange={(e) => setHost(e.target.value)} />
            </Field>
          </>
        ) : (
          <Field label="Address" htmlFor={ids.address}>
            <Input
              id={ids.address}
              autoFocus
              mono
              placeholder="http://127.0.0.1:5173"
              value={address}
              disabled={working}
              onChange={(e) => setAddress(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
        )}
        <Field label="Size" htmlFor={ids.size}>
          <Select id={ids.size} value={device} disabled={working} onChange={(e) => setDevice(e.target.value)}>
            {previewDevices.map((d) => (
              <option key={d.id} value={d.id}>
                {deviceOptionLabel(d, true)}
              </option>
            ))}
          </Select>
        </Field>
        {status && (
          <p role="status" className="text-xs text-muted">
            {status}
          </p>
        )}
      </div>
    </Dialog>
  );
}
