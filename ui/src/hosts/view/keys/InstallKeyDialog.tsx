// "Install public key": adds a key to a saved host's authorized_keys, over its open session or
// over a connection of the call's own signed in with the host's saved credentials.
import { useMemo, useState } from "react";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { Button, Dialog, Field, Select, Textarea } from "../../../kit/ui";
import { errorText } from "../../../terminal/store/failure";
import { useTerminalStore } from "../../../terminal/store";
import * as vault from "../../../vault/store/vault";
import { NoticeLine } from "../../../vault/view/widgets";
import { installableHosts } from "../../model/keyInstall";
import type { SavedHost } from "../../model/normalise";
import { resolveConnectRequest } from "../../store/connectRequest";
import { useKeyDialogs, type KeyInstallRequest } from "../../store/keyDialogs";

export const INSTALL_LOCKED = "Unlock the vault to use this host’s saved credentials.";
const KEY_AUTH = new Set(["private_key", "key_and_password"]);

const emptyToNull = (v: string | undefined) => (v ? v : null);

// The target of an install without an open session, or the text that stops it.
export function installTarget(host: SavedHost, hosts: readonly SavedHost[], settings: Parameters<typeof resolveConnectRequest>[2]): Record<string, unknown> | string {
  const keyItem = KEY_AUTH.has(String(host.authType ?? "")) ? host.vaultKeyId : null;
  const secrets = vault.resolveHostCredentials(host.id, keyItem ?? null);
  if (!secrets) return INSTALL_LOCKED;
  const port = Number(host.port) || 22;
  const r = resolveConnectRequest(
    { hostId: host.id, host: String(host.host ?? ""), port, username: String(host.username ?? ""), secrets },
    hosts,
    settings,
  );
  if ("error" in r) return r.error;
  return {
    host: String(host.host ?? "").trim(),
    port,
    username: r.username,
    password: emptyToNull(r.secrets.password),
    privateKey: emptyToNull(r.secrets.privateKey),
    keyPassphrase: emptyToNull(r.secrets.privateKeyPassphrase),
    options: r.options,
  };
}

export function InstallKeyDialog() {
  const request = useKeyDialogs((s) => s.install);
  const close = useKeyDialogs((s) => s.closeInstall);
  if (!request) return null;
  return <InstallKeyForm key={`${request.seq}:${request.publicKey}:${request.hostId ?? ""}`} request={request} onClose={close} />;
}

function InstallKeyForm({ request, onClose }: { request: KeyInstallRequest; onClose: () => void }) {
  const hosts = useTerminalStore((s) => s.savedHosts);
  const sessions = useTerminalStore((s) => s.sessions);
  const options = useMemo(() => installableHosts(hosts), [hosts]);
  const [hostId, setHostId] = useState(() =>
    request.hostId && options.some((o) => o.id === request.hostId) ? request.hostId : (options[0]?.id ?? ""),
  );
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ tone: "success" | "error"; text: string } | null>(null);
  const desktop = isDesktop();
  const host = hosts.find((h) => h.id === hostId);
  const sessionId = Object.entries(sessions).find(([, s]) => s.hostId === hostId && s.status === "connected")?.[0];
  const hint = sessionId
    ? "Uses the open session to this host"
    : request.newKey
      ? "The server doesn’t know this key yet, so you’ll be asked for the account’s password once. It isn’t saved"
      : "Signs in with the host’s saved credentials, installs the key and disconnects";

  const install = async () => {
    if (!host) return;
    const name = String(host.name ?? "").trim() || String(host.host ?? "").trim();
    let args: Record<string, unknown>;
    if (sessionId) args = { publicKey: request.publicKey, sessionId, target: null };
    else {
      const target = installTarget(host, hosts, useTerminalStore.getState().settings);
      if (typeof target === "string") return setResult({ tone: "error", text: target });
      args = { publicKey: request.publicKey, sessionId: null, target };
    }
    setBusy(true);
    setResult(null);
    try {
      const added = await invokeCommand<boolean>("install_public_key", args);
      setResult({
        tone: "success",
        text: added ? "Added to ~/.ssh/authorized_keys on " + name + "." : name + " already has this key in ~/.ssh/authorized_keys.",
      });
    } catch (e) {
      setResult({ tone: "error", text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const done = result?.tone === "success";

  return (
    <Dialog
      open
      onClose={() => !busy && onClose()}
      title="Install public key"
      description={request.keyName}
      panelAttributes={{ "data-key-dialog": "install" }}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            {done ? "Done" : "Cancel"}
          </Button>
          <Button variant="primary" disabled={!desktop || !host || busy} loading={busy} onClick={() => void install()}>
            Install
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="text-xs text-muted">
          Adds the public key to <span className="font-mono">~/.ssh/authorized_keys</span> on the server so you can sign in with this key.
          The file and folder get the right permissions, and a key that is already there isn’t added twice.
        </p>
        {options.length === 0 ? (
          <p className="text-xs text-subtle">Add a host first.</p>
        ) : (
          <Field label="Server" hint={hint}>
            <Select aria-label="Server" value={hostId} onChange={(e) => setHostId(e.target.value)}>
              {options.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.label}
                </option>
              ))}
            </Select>
          </Field>
        )}
        <Field label="Public key">
          <Textarea aria-label="Public key" readOnly rows={3} className="font-mono text-xs" value={request.publicKey} />
        </Field>
        {!desktop && <NoticeLine tone="warning">Installing keys needs the Quenvel desktop app.</NoticeLine>}
        {result && <NoticeLine tone={result.tone}>{result.text}</NoticeLine>}
      </div>
    </Dialog>
  );
}
