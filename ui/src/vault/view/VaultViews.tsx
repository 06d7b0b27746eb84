// The vault window's detail views: an item (SSH key or password), the item editor, a host's
// credentials, an API key, and erasing the vault.
import { useState, type ReactNode } from "react";
import { Button, Field, Input, SecretInput, Textarea } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { dialogs } from "../../shell/store/dialogs";
import type { SavedHost } from "../../hosts/model/normalise";
import { pageVault } from "../store/pageVault";
import { NoKeyringError } from "../store/credentialVault";
import type { VaultItem } from "../model/data";
import { generatePassword } from "../model/strength";
import { LabelledValue, NoticeLine } from "./widgets";
import { isDesktop } from "../../bridge/bridge";
import { inspectKey, keyTypeLabel, looksLikePrivateKey } from "../../hosts/model/keyInspect";
import { useKeyDialogs } from "../../hosts/store/keyDialogs";
import { isServiceEnabled } from "../../shell/model/services";

export const LOCKED_VIEW_MESSAGE = "The vault is locked. Unlock it and try again.";
export const MAX_KEY_FILE_BYTES = 65_536;

const API_LABELS: Record<string, string> = { anthropic: "Anthropic", openai: "OpenAI", gemini: "Gemini", xai: "xAI", custom: "Custom provider" };
export function apiKeyLabel(name: string): string {
  if (name.startsWith("agent-alert:")) return "Agent alert: " + name.slice("agent-alert:".length);
  return API_LABELS[name] ?? name;
}

const AUTH_LABELS: Record<string, string> = { agent: "SSH agent", private_key: "Private key", key_and_password: "Private key and password", password: "Password" };

export function hostAddress(h: SavedHost): string {
  const user = h.username ? h.username + "@" : "";
  const port = h.port && h.port !== 22 ? ":" + h.port : "";
  return user + (h.host ?? "") + port;
}

export function failureText(prefix: string, e: unknown): string {
  if (e instanceof Error && e.name === "VaultLockedError") return LOCKED_VIEW_MESSAGE;
  return prefix + (e instanceof Error ? e.message : String(e));
}

const dateText = (ms: number) => new Date(ms).toLocaleDateString();

function Footer({ item }: { item: VaultItem }) {
  return (
    <p className="text-xs text-subtle">
      {"Added " + dateText(item.createdAt) + (dateText(item.updatedAt) !== dateText(item.createdAt) ? " · Updated " + dateText(item.updatedAt) : "")}
    </p>
  );
}

export function ItemView({ item, hosts, onEdit, onDeleted, openHost }: { item: VaultItem; hosts: SavedHost[]; onEdit: () => void; onDeleted: () => void; openHost: (id: string) => void }) {
  const [error, setError] = useState<string | null>(null);
  const users = hosts.filter((h) => h.vaultKeyId === item.id);
  const inspected = item.kind === "ssh_key" ? inspectKey(item.privateKey ?? "") : { format: "unknown" as const };
  const publicKey = item.publicKey || inspected.publicKey;
  const remove = async () => {
    const key = item.kind === "ssh_key";
    const tail =
      key && users.length > 0
        ? " will be deleted. " +
          (users.length === 1 ? "The host " + JSON.stringify(users[0].name ?? users[0].host ?? "") + " uses" : users.length + " hosts use") +
          " this key and will need another key to connect. This can’t be undone."
        : " will be deleted. This can’t be undone.";
    const ok = await dialogs.confirm({ title: key ? "Delete SSH key?" : "Delete password?", message: '"' + item.name + '"' + tail, isDestructive: true });
    if (!ok) return;
    try {
      await pageVault().deleteItem(item.id);
      for (const h of users) await useTerminalStore.getState().updateHost(h.id, { vaultKeyId: undefined });
      onDeleted();
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  return (
    <div className="flex flex-col gap-3" data-vault-item={item.id}>
      <div>
        <h3 className="text-sm font-medium text-fg">{item.name}</h3>
        <p className="text-xs text-subtle">{item.kind === "ssh_key" ? "SSH key" : "Password"}</p>
      </div>
      {item.kind === "ssh_key" ? (
        <>
          {inspected.type && (
            <p className="text-xs text-muted" data-key-kind="">
              {keyTypeLabel(inspected.type)}
              {inspected.encrypted && " · Passphrase protected"}
            </p>
          )}
          {inspected.fingerprint && <LabelledValue label="Fingerprint" value={inspected.fingerprint} mono />}
          {publicKey ? (
            <LabelledValue label="Public key" value={publicKey} mono aside={<p className="text-xs text-subtle">Add this line to ~/.ssh/authorized_keys on a server</p>} />
          ) : (
            <p className="text-xs text-subtle">The public key can’t be read from this key format. Edit the key to paste it if you want it here.</p>
          )}
          <LabelledValue label="Private key" value={item.privateKey ?? ""} secret block />
          {item.passphrase && <LabelledValue label="Passphrase" value={item.passphrase} secret />}
          {item.certificate && <LabelledValue label="Certificate" value={item.certificate} mono />}
          {item.notes && <LabelledValue label="Notes" value={item.notes} />}
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium text-muted">Used by</span>
            {users.length === 0 ? (
              <p className="text-xs text-subtle">No hosts. Pick this key in a host’s Authentication settings.</p>
            ) : (
              users.map((h) => (
                <Button key={h.id} size="sm" variant="ghost" className="justify-start" onClick={() => openHost(h.id)}>
                  {h.name ?? h.host}
                </Button>
              ))
            )}
          </div>
        </>
      ) : (
        <>
          {item.username && <LabelledValue label="Username" value={item.username} />}
          <LabelledValue label="Password" value={item.password ?? ""} secret />
          {item.notes && <LabelledValue label="Notes" value={item.notes} />}
        </>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {item.kind === "ssh_key" && item.publicKey && isDesktop() && (
          <Button
            size="sm"
            onClick={() => useKeyDialogs.getState().openInstall({ publicKey: item.publicKey!, keyName: item.name, hostId: users[0]?.id })}
          >
            Install public key on server
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={() => void remove()}>
          Delete
        </Button>
        <Button size="sm" onClick={onEdit}>
          Edit
        </Button>
      </div>
      <Footer item={item} />
    </div>
  );
}


export function privateKeyProblem(text: string): string | null {
  const t = text.trim();
  if (!t) return "Paste a private key or import a key file";
  if (/^(ssh-|ecdsa-|sk-)/.test(t)) return "This is a public key. Use the private key (the file without .pub)";
  if (!looksLikePrivateKey(t)) return "This doesn’t look like a private key. Paste the whole file, including the BEGIN and END lines";
  return null;
}

export function ItemEditor({
  kind,
  item,
  onSaved,
  onCancel,
  setDirty,
  switchKind,
  setMasterPassword,
}: {
  kind: VaultItem["kind"];
  item?: VaultItem;
  onSaved: (id: string) => void;
  onCancel: () => void;
  setDirty: (d: boolean) => void;
  switchKind?: (k: VaultItem["kind"]) => void;
  setMasterPassword: () => void;
}) {
  const start = {
    name: item?.name ?? "",
    notes: item?.notes ?? "",
    privateKey: item?.privateKey ?? "",
    passphrase: item?.passphrase ?? "",
    publicKey: item?.publicKey ?? "",
    certificate: item?.certificate ?? "",
    username: item?.username ?? "",
    password: item?.password ?? "",
  };
  const [f, setF] = useState(start);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fileName, setFileName] = useState<string | null>(null);
  const [noKeyring, setNoKeyring] = useState(false);
  const set = (k: keyof typeof start, value: string) => {
    const next = { ...f, [k]: value };
    setF(next);
    setDirty(Object.keys(start).some((x) => next[x as keyof typeof start] !== start[x as keyof typeof start]));
  };
  const problem = kind === "ssh_key" ? privateKeyProblem(f.privateKey) : f.password === "" ? "Enter the password or secret to store" : null;
  const inspected = kind === "ssh_key" ? inspectKey(f.privateKey) : { format: "unknown" as const };
  const advanced = useTerminalStore((st) => isServiceEnabled(st.settings, "ssh-advanced"));
  const importFile = async (file: File) => {
    if (file.size > MAX_KEY_FILE_BYTES) return setError("“" + file.name + "” is too large to be an SSH key.");
    try {
      set("privateKey", await file.text());
      setFileName(file.name);
      setError(null);
    } catch {
      setError("Couldn’t read “" + file.name + "”.");
    }
  };
  const save = async () => {
    setTried(true);
    if (problem) return;
    setBusy(true);
    try {
      const name = f.name.trim() || (kind === "ssh_key" ? (inspected.comment ?? fileName ?? "") : "");
      const publicKey = inspected.publicKey ?? f.publicKey;
      const saved = await pageVault().saveItem(kind === "ssh_key" ? { kind, name, privateKey: f.privateKey, passphrase: f.passphrase, publicKey, certificate: f.certificate, notes: f.notes } : { kind, name, username: f.username, password: f.password, notes: f.notes }, item?.id);
      setDirty(false);
      onSaved(saved.id);
    } catch (e) {
      setError(failureText("Couldn’t save: ", e));
      setNoKeyring(e instanceof NoKeyringError);
    } finally {
      setBusy(false);
    }
  };
  const field = (label: string, k: keyof typeof start, node?: ReactNode) => (
    <Field label={label}>{node ?? <Input size="sm" aria-label={label} value={f[k]} onChange={(e) => set(k, e.target.value)} />}</Field>
  );
  return (
    <form
      className="flex flex-col gap-3"
      data-vault-editor={kind}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h3 className="text-sm font-medium text-fg">{item ? "Edit " + item.name : kind === "ssh_key" ? "New SSH key" : "New password"}</h3>
      {!item && switchKind && (
        <div className="flex gap-1" role="radiogroup" aria-label="Kind">
          {(["ssh_key", "password"] as const).map((k) => (
            <Button key={k} size="sm" variant={k === kind ? "primary" : "ghost"} role="radio" aria-checked={k === kind} onClick={() => switchKind(k)}>
              {k === "ssh_key" ? "SSH key" : "Password"}
            </Button>
          ))}
        </div>
      )}
      {field("Name", "name")}
      {kind === "ssh_key" ? (
        <>
          <Field label="Private key" error={tried ? problem : null} aside={<label className="cursor-pointer underline">Import file<input type="file" className="sr-only" onChange={(e) => e.target.files?.[0] && void importFile(e.target.files[0])} /></label>}>
            <Textarea aria-label="Private key" className="font-mono text-xs" rows={5} value={f.privateKey} onChange={(e) => set("privateKey", e.target.value)} spellCheck={false} />
          </Field>
          <Field label="Passphrase" hint={inspected.encrypted && !f.passphrase ? "This key is passphrase-protected. Save the passphrase to connect without being asked" : undefined}>
            <SecretInput aria-label="Passphrase" revealLabel="passphrase" size="sm" value={f.passphrase} onChange={(e) => set("passphrase", e.target.value)} />
          </Field>
          {!inspected.publicKey && (
            <Field label="Public key" hint="Can’t be read from this key format. Paste the .pub line to keep it with the key">
              <Input size="sm" aria-label="Public key" value={f.publicKey} onChange={(e) => set("publicKey", e.target.value)} />
            </Field>
          )}
          {(advanced || item?.certificate) && (
            <Field label="SSH certificate" hint="The -cert.pub your certificate authority signed for this key. Used when signing in with the key">
              <Textarea aria-label="SSH certificate" rows={2} className="font-mono text-xs" value={f.certificate} onChange={(e) => set("certificate", e.target.value)} spellCheck={false} />
            </Field>
          )}
        </>
      ) : (
        <>
          {field("Username", "username")}
          <Field label="Password" error={tried ? problem : null}>
            <div className="flex gap-1">
              <SecretInput revealLabel="password" aria-label="Password" size="sm" className="flex-1" value={f.password} onChange={(e) => set("password", e.target.value)} />
              <Button size="sm" onClick={() => set("password", generatePassword())}>
                Generate
              </Button>
            </div>
          </Field>
        </>
      )}
      {field("Notes", "notes", <Textarea aria-label="Notes" rows={2} value={f.notes} onChange={(e) => set("notes", e.target.value)} />)}
      {error && (
        <NoticeLine
          tone="error"
          action={
            noKeyring && (
              <Button size="sm" variant="ghost" onClick={setMasterPassword}>
                Set master password
              </Button>
            )
          }
        >
          {error}
        </NoticeLine>
      )}
      <div className="flex gap-2">
        <Button type="submit" size="sm" variant="primary" loading={busy}>
          {busy ? "Saving…" : item ? "Save" : kind === "ssh_key" ? "Add SSH key" : "Add password"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

export function HostCredentialsView({ hostId, host, openHost }: { hostId: string; host?: SavedHost; openHost: (id: string) => void }) {
  const v = pageVault();
  const [error, setError] = useState<string | null>(null);
  const c = v.getHostCredentials(hostId) ?? {};
  const keyName = host?.vaultKeyId ? v.itemName(host.vaultKeyId) : undefined;
  const auth = host ? AUTH_LABELS[String(host.authType ?? "password")] ?? String(host.authType) : "";
  const remove = async () => {
    const ok = await dialogs.confirm({
      title: "Delete saved credentials?",
      message: host
        ? "The password, private key and passphrase saved for " + JSON.stringify(host.name ?? host.host ?? "") + " will be deleted. The host itself is kept."
        : "These credentials will be deleted. This can’t be undone.",
      isDestructive: true,
    });
    if (!ok) return;
    try {
      await v.saveHostCredentials(hostId, { password: null, privateKey: null, privateKeyPassphrase: null });
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  const any = !!(c.password || c.privateKey || c.privateKeyPassphrase);
  return (
    <div className="flex flex-col gap-3" data-vault-host={hostId}>
      <div>
        <h3 className="text-sm font-medium text-fg">{host ? (host.name ?? host.host) : "Deleted host"}</h3>
        <p className="text-xs text-subtle">{host ? hostAddress(host) : "Host credentials"}</p>
      </div>
      <p className="text-xs text-muted">
        {host
          ? "Authentication: " + auth + (keyName && /key/.test(String(host.authType)) ? " · uses vault key “" + keyName + "”" : "")
          : "These credentials belong to a host that no longer exists. You can delete them."}
      </p>
      {any ? (
        <>
          {c.password && <LabelledValue label="Password" value={c.password} secret />}
          {c.privateKey && <LabelledValue label="Private key" value={c.privateKey} secret block />}
          {c.privateKeyPassphrase && <LabelledValue label="Passphrase" value={c.privateKeyPassphrase} secret />}
        </>
      ) : (
        <p className="text-xs text-subtle">No credentials are saved for this host.</p>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {host && (
          <Button size="sm" onClick={() => openHost(hostId)}>
            Edit host
          </Button>
        )}
        {any && (
          <Button size="sm" variant="danger" onClick={() => void remove()}>
            Delete saved credentials
          </Button>
        )}
      </div>
    </div>
  );
}

export function ApiKeyView({ name, onDeleted }: { name: string; onDeleted: () => void }) {
  const v = pageVault();
  const label = apiKeyLabel(name);
  const [replacing, setReplacing] = useState(false);
  const [next, setNext] = useState("");
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    const message = name.startsWith("agent-alert:")
      ? label + " will be deleted. Agent hub alerts to it stop until you save its URL again (Settings > AI > Agent hub)."
      : "The " + label + " API key will be deleted. Viruz won’t be able to use " + label + " models until you add a key again.";
    if (!(await dialogs.confirm({ title: "Delete API key?", message, isDestructive: true }))) return;
    try {
      await v.setApiKey(name, "");
      onDeleted();
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  const save = async () => {
    try {
      await v.setApiKey(name, next);
      setReplacing(false);
      setNext("");
    } catch (e) {
      setError(failureText("Couldn’t save: ", e));
    }
  };
  return (
    <div className="flex flex-col gap-3" data-vault-api={name}>
      <div>
        <h3 className="text-sm font-medium text-fg">{label}</h3>
        <p className="text-xs text-subtle">API key · used by Viruz</p>
      </div>
      <LabelledValue label="Key" value={v.getApiKey(name) ?? ""} secret />
      {replacing && (
        <Field label="New key">
          <SecretInput aria-label="New key" revealLabel="key" size="sm" value={next} onChange={(e) => setNext(e.target.value)} />
        </Field>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {replacing ? (
          <Button size="sm" variant="primary" disabled={!next.trim()} onClick={() => void save()}>
            Save key
          </Button>
        ) : (
          <Button size="sm" onClick={() => setReplacing(true)}>
            Replace
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={() => void remove()}>
          Delete
        </Button>
      </div>
    </div>
  );
}

export const ERASE_QUESTION =
  "Every saved host password, SSH key, passphrase, password and API key will be permanently deleted, and the master password removed. Your host list is kept. This can’t be undone.";

export function EraseSection() {
  const erase = async () => {
    if (await dialogs.confirm({ title: "Erase vault?", message: ERASE_QUESTION, confirmText: "Erase vault", isDestructive: true })) await pageVault().eraseVault();
  };
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-sm font-medium text-fg">Erase vault</h3>
      <p className="text-xs text-subtle">Delete everything stored in the vault and start over</p>
      <div>
        <Button size="sm" variant="danger" onClick={() => void erase()}>
          Erase vault…
        </Button>
      </div>
    </div>
  );
}
