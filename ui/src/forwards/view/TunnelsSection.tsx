// The saved tunnels of one host as its editor shows them: one small editor per tunnel.
import { useId } from "react";
import { Button, Field, Input, Select, Toggle } from "../../kit/ui";
import {
  editorPort,
  editorPortText,
  newSavedTunnel,
  newTunnelId,
  withTunnelPatch,
  type ForwardKind,
  type SavedTunnel,
} from "../model/tunnels";

export const X11_DESCRIPTION =
  "Shows graphical programs from the server on this computer. On Windows an X server such as VcXsrv or X410 must be running (set its address in Settings, default" +
  " " + "127.0.0.1:6000" + ").";

type PortKey = "localPort" | "remotePort";
type HostKey = "localHost" | "remoteHost";
type FieldSpec = { label: string; placeholder: string } & ({ port: PortKey } | { host: HostKey });

const FIELDS: Record<ForwardKind, FieldSpec[]> = {
  local: [
    { label: "Local port", placeholder: "8080", port: "localPort" },
    { label: "Destination host", placeholder: "127.0.0.1", host: "remoteHost" },
    { label: "Port", placeholder: "80", port: "remotePort" },
  ],
  remote: [
    { label: "Server port", placeholder: "8080", port: "remotePort" },
    { label: "Host on this side", placeholder: "127.0.0.1", host: "localHost" },
    { label: "Port", placeholder: "3000", port: "localPort" },
  ],
  dynamic: [{ label: "SOCKS port", placeholder: "1080", port: "localPort" }],
};

export function TunnelsSection({ tunnels, problems, onChange }: { tunnels: SavedTunnel[]; problems: string[]; onChange: (t: SavedTunnel[]) => void }) {
  const patch = (i: number, p: Partial<SavedTunnel>) => onChange(tunnels.map((t, j) => (j === i ? withTunnelPatch(t, p) : t)));
  return (
    <section aria-label="Tunnels" className="flex flex-col gap-2">
      <p className="text-xs font-medium text-muted">Tunnels</p>
      <p className="text-xs text-subtle">
        Saved with this host. Switch them on and off in Port forwarding; auto-start ones open when a session connects and stop when the last session to the host closes
      </p>
      {tunnels.map((t, i) => (
        <TunnelEditor
          key={t.id}
          tunnel={t}
          number={i + 1}
          onPatch={(p) => patch(i, p)}
          onRemove={() => onChange(tunnels.filter((_, j) => j !== i))}
        />
      ))}
      {problems.length > 0 && (
        <ul className="flex flex-col gap-0.5 text-xs text-danger" data-tunnel-problems="">
          {problems.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      )}
      <div>
        <Button size="sm" onClick={() => onChange([...tunnels, newSavedTunnel(newTunnelId())])}>
          Add tunnel
        </Button>
      </div>
    </section>
  );
}

function TunnelEditor({ tunnel, number, onPatch, onRemove }: { tunnel: SavedTunnel; number: number; onPatch: (p: Partial<SavedTunnel>) => void; onRemove: () => void }) {
  const id = useId().replace(/:/g, "");
  return (
    <div className="flex flex-col gap-2 rounded-sm border border-line p-2" data-tunnel-editor={number}>
      <div className="grid grid-cols-[8rem_1fr_auto] items-end gap-2">
        <Field label="Type" htmlFor={id + "-kind"}>
          <Select id={id + "-kind"} value={tunnel.kind} onChange={(e) => onPatch({ kind: e.target.value as ForwardKind })}>
            <option value="local">Local</option>
            <option value="remote">Remote</option>
            <option value="dynamic">SOCKS</option>
          </Select>
        </Field>
        <Field label="Name (optional)" htmlFor={id + "-name"}>
          <Input id={id + "-name"} value={tunnel.name ?? ""} onChange={(e) => onPatch({ name: e.target.value })} />
        </Field>
        <Button size="sm" variant="ghost" onClick={onRemove}>
          {"Remove tunnel " + number}
        </Button>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {FIELDS[tunnel.kind].map((f, k) => (
          <Field key={f.label} label={f.label} htmlFor={`${id}-${k}`}>
            <Input
              id={`${id}-${k}`}
              mono
              spellCheck={false}
              inputMode={"port" in f ? "numeric" : undefined}
              placeholder={f.placeholder}
              value={"port" in f ? editorPortText(tunnel[f.port]) : (tunnel[f.host] ?? "")}
              onChange={(e) => onPatch("port" in f ? { [f.port]: editorPort(e.target.value) } : { [f.host]: e.target.value.trim() || undefined })}
            />
          </Field>
        ))}
      </div>
      <Toggle label="Start when connected" checked={tunnel.autoStart} onChange={(autoStart) => onPatch({ autoStart })} />
    </div>
  );
}
