// The host editor: the form that adds or changes one saved host.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { Button, Field, Input, Select, Textarea, Toggle } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { useTerminalStore } from "../../../terminal/store";
import { ENCODINGS, encodingLabel, validEncoding } from "../../../terminal/store/encoding";
import { normaliseProfiles, profileOfHost } from "../../../terminal/model/profiles";
import { errorText } from "../../../terminal/store/failure";
import * as vault from "../../../vault/store/vault";
import { secretStorageNote, vaultHeaderLabel } from "../../../vault/model/wording";
import { NoKeyringError } from "../../../vault/store/credentialVault";
import { NoticeLine } from "../../../vault/view/widgets";
import { inspectKey } from "../../model/keyInspect";
import { proposedGroupName } from "../../model/groups";
import {
  BAUD_RATES,
  buildHost,
  COLOURS,
  initialValues,
  isDirty,
  NEW_GROUP,
  validate,
  withProtocol,
  advancedStartsOpen,
  type CredentialField,
  type FormAuth,
  type FormErrors,
  type HostDraft,
  type HostFormValues,
} from "../../model/hostForm";
import type { SavedHost } from "../../model/normalise";
import { useKeyDialogs } from "../../store/keyDialogs";
import { KeyCheckLine } from "../keys/KeyCheckLine";
import { AdvancedSsh } from "./AdvancedSsh";
import { TunnelsSection, X11_DESCRIPTION } from "../../../forwards/view/TunnelsSection";
import { hostTunnelProblems } from "../../../forwards/model/tunnels";
import { useVaultView } from "./vaultHooks";
import { sessionLoggingOf } from "../../../logs/model/settings";

export const SAVE_LOCKED = "Unlock the vault to save credentials.";
export const saveFailure = (e: unknown): string =>
  e instanceof vault.VaultLockedError ? SAVE_LOCKED : "Couldn’t save the host: " + errorText(e);
const NETWORK_KEY_PATH = "Choose a key file on this computer (network shares can’t be used).";
const PICKER_MISSING = "Command pick_local_files not found";
let keyFilePickerMissing = false;

export interface HostEditorProps {
  host?: SavedHost;
  draft?: HostDraft;
  defaultGroup?: string;
  groupNames: string[];
  onCancel: () => void;
  onSaved: (id: string) => void;
  onDirtyChange: (dirty: boolean) => void;
}

type SerialPort = { name: string; description?: string };

function Radio({ name, value, current, label, onPick }: { name: string; value: string; current: string; label: string; onPick: (v: string) => void }) {
  return (
    <label className="flex items-center gap-1.5 text-sm">
      <input type="radio" name={name} value={value} checked={current === value} onChange={() => onPick(value)} />
      {label}
    </label>
  );
}

function Section({ title, aside, children }: { title: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3" aria-label={title}>
      <div className="flex items-center justify-between">
        <h3 className="text-xs font-semibold tracking-wide text-muted uppercase">{title}</h3>
        {aside}
      </div>
      {children}
    </section>
  );
}

export function HostEditor(props: HostEditorProps) {
  const { host, draft, groupNames, onDirtyChange } = props;
  const settings = useTerminalStore((s) => s.settings);
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const serialOn = useServiceEnabled("serial-telnet");
  const advancedOn = useServiceEnabled("ssh-advanced");
  const tunnelsOn = useServiceEnabled("tunnels-plus");
  const persistentOn = useServiceEnabled("persistent-sessions");
  // A host without its own choice follows "Use for all hosts".
  const persistentDefault = (settings.persistentSessions as { defaultOn?: boolean } | undefined)?.defaultOn === true;
  const loggingOn = useServiceEnabled("session-logging");
  const vaultView = useVaultView();
  const locked = vaultView.locked;
  const desktop = isDesktop();

  const settingsWindow = Number(settings.reconnectWindowMin) || undefined;
  const opened = useRef<HostFormValues>(initialValues(host, draft, props.defaultGroup, settingsWindow));
  const [v, setV] = useState<HostFormValues>(opened.current);
  const [touched, setTouched] = useState<Set<CredentialField>>(new Set());
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  // The text, and whether a master password is the way out (the vault had nowhere to keep a secret).
  const [saveError, setSaveError] = useState<{ text: string; needsMaster: boolean } | null>(null);
  const setMasterPassword = () => useTerminalStore.getState().setVaultModalOpen(true, "security");
  const [tunnelProblems, setTunnelProblems] = useState<string[]>([]);
  const [fileNote, setFileNote] = useState<string | null>(null);
  const [keyShown, setKeyShown] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(() => advancedStartsOpen(host, advancedOn));
  const [generatedKeyId, setGeneratedKeyId] = useState<string | null>(null);
  const [ports, setPorts] = useState<SerialPort[]>([]);
  const [portsError, setPortsError] = useState<string | null>(null);
  const [loggedAtOpen] = useState(() => loggedHosts(settings).includes(host?.id ?? ""));
  const [logThisHost, setLogThisHost] = useState(loggedAtOpen);
  const savingRef = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const hostRef = useRef<HTMLInputElement>(null);
  const portRef = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<HostFormValues>) => setV((cur) => ({ ...cur, ...patch }));

  // Saved credentials come from the vault when the form opens and whenever it unlocks.
  useEffect(() => {
    if (!host || locked) return;
    const c = vault.getHostCredentials(host.id);
    if (!c) return;
    const creds = { password: c.password ?? "", privateKey: c.privateKey ?? "", passphrase: c.privateKeyPassphrase ?? "" };
    opened.current = { ...opened.current, ...creds };
    setV((cur) => ({
      ...cur,
      password: touched.has("password") ? cur.password : creds.password,
      privateKey: touched.has("privateKey") ? cur.privateKey : creds.privateKey,
      passphrase: touched.has("passphrase") ? cur.passphrase : creds.passphrase,
    }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host?.id, locked]);

  const dirty = isDirty(v, opened.current, touched) || (loggingOn && logThisHost !== loggedAtOpen);
  useEffect(() => onDirtyChange(dirty), [dirty, onDirtyChange]);

  const listPorts = () => {
    invokeCommand<SerialPort[]>("list_serial_ports")
      .then((list) => {
        setPorts(Array.isArray(list) ? list : []);
        setPortsError(null);
      })
      .catch((e) => setPortsError(errorText(e)));
  };
  useEffect(() => {
    if (v.protocol === "serial") listPorts();
  }, [v.protocol]);

  const errors: FormErrors = tried ? validate(v) : {};
  const ssh = v.protocol === "ssh";
  const keyMethod = v.authType === "private_key" || v.authType === "key_and_password";
  const sshKeys = vaultView.items("ssh_key");
  const hiddenCreds = !!host && locked;
  const chosenKey = v.vaultKeyId ? vault.getSshKey(v.vaultKeyId) : undefined;
  const keyGone = !!v.vaultKeyId && !chosenKey;

  const touch = (field: CredentialField, value: string) => {
    setTouched((t) => new Set(t).add(field));
    set(field === "password" ? { password: value } : field === "privateKey" ? { privateKey: value } : { passphrase: value });
  };

  const save = async () => {
    if (savingRef.current) return;
    setTried(true);
    const errs = validate(v);
    if (errs.host) return hostRef.current?.focus();
    if (errs.port) return portRef.current?.focus();
    const problems = ssh && tunnelsOn ? hostTunnelProblems(v.tunnels) : [];
    setTunnelProblems(problems);
    if (problems.length > 0) {
      setAdvancedOpen(true);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setSaveError(null);
    const built = buildHost(v, { original: host, groupNames, settingsWindowMin: settingsWindow, credentialsHidden: hiddenCreds, touched });
    const store = useTerminalStore.getState();
    try {
      let id: string;
      if (host) {
        await store.updateHost(host.id, built);
        id = host.id;
      } else {
        id = (await store.addHost(built as Omit<SavedHost, "id">)).id;
      }
      if (loggingOn) writeLoggedHost(id, logThisHost);
      onDirtyChange(false);
      props.onSaved(id);
      const key = generatedKeyId && built.vaultKeyId === generatedKeyId && ssh ? vault.getSshKey(generatedKeyId) : undefined;
      if (key?.publicKey) useKeyDialogs.getState().openInstall({ publicKey: key.publicKey, keyName: key.name, hostId: id, newKey: true });
    } catch (e) {
      setSaveError({ text: saveFailure(e), needsMaster: e instanceof NoKeyringError });
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const chooseFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const text = await file.text();
      touch("privateKey", text);
      set({ keyFileName: file.name, vaultKeyId: "", ...(v.authType === "password" ? { authType: "private_key" as FormAuth } : {}) });
      setFileNote(null);
    } catch {
      setFileNote(`Couldn’t read "${file.name}".`);
    }
  };

  const useKeyFile = async () => {
    try {
      const home = await invokeCommand<string>("local_home_dir");
      const picked = await invokeCommand<string[] | null>("pick_local_files", { title: "Choose a private key file", defaultDir: home.replace(/[\\/]+$/, "") + "/.ssh" });
      const path = Array.isArray(picked) ? picked[0] : undefined;
      if (!path) return;
      if (path.startsWith("//") || path.startsWith("\\\\") || path.startsWith("\\??\\")) return setFileNote(NETWORK_KEY_PATH);
      set({ privateKeyPath: path });
      setFileNote(null);
    } catch (e) {
      const message = errorText(e);
      if (message === PICKER_MISSING) {
        keyFilePickerMissing = true;
        setFileNote(null);
        return;
      }
      setFileNote("Couldn’t choose a key file: " + message);
    }
  };

  const generateKey = () =>
    useKeyDialogs.getState().openGenerate((id) => {
      setGeneratedKeyId(id);
      set({ vaultKeyId: id, ...(keyMethod ? {} : { authType: "private_key" as FormAuth }) });
    });

  const installKey = () => {
    if (!host) return;
    const pub = chosenKey?.publicKey || (v.privateKey.trim() ? inspectKey(v.privateKey).publicKey : undefined);
    if (!pub) return setFileNote("The public key can’t be read from this key format. Add it to a vault key to install it.");
    useKeyDialogs.getState().openInstall({ publicKey: pub, keyName: chosenKey?.name ?? host.name ?? "", hostId: host.id });
  };

  const profiles = normaliseProfiles(settings.terminalProfiles);
  const groupProfiles = settings.groupTerminalProfiles as Record<string, string> | undefined;
  const formGroup = v.group === NEW_GROUP ? v.newGroup.trim() : v.group;
  const groupProfile = profileOfHost({ group: formGroup }, profiles, groupProfiles);
  const effectiveProfile = profileOfHost({ group: formGroup, terminalProfileId: v.terminalProfileId || undefined }, profiles, groupProfiles);
  const profileGone = !!v.terminalProfileId && v.terminalProfileId !== "none" && !profiles.some((p) => p.id === v.terminalProfileId);
  const profileEncoding = validEncoding(effectiveProfile?.encoding);
  const vaultHeader = vaultHeaderLabel(vaultView.state);
  const storageNote = secretStorageNote(vaultView.state);
  const baudRates = useMemo(() => [...new Set([...BAUD_RATES, v.serial.baudRate])].sort((a, b) => a - b), [v.serial.baudRate]);
  const unlock = () => useTerminalStore.getState().setVaultModalOpen(true, "unlock");
  const placeholder = (field: string) => (hiddenCreds ? "Hidden while the vault is locked" : field);
  // A saved secret's field: empty and disabled while the vault hides it.
  const secretInput = (label: string, field: CredentialField, value: string) => (
    <Input
      aria-label={label}
      type="password"
      autoComplete="new-password"
      disabled={hiddenCreds}
      placeholder={placeholder("")}
      value={hiddenCreds ? "" : value}
      onChange={(e) => touch(field, e.target.value)}
    />
  );

  return (
    <form
      className="flex flex-col gap-5"
      data-host-editor=""
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {tunnelProblems.length > 0 && <NoticeLine tone="error">{tunnelProblems[0]}</NoticeLine>}
      <Section title="Connection">
        {serialOn && (
          <div className="flex gap-4" role="radiogroup" aria-label="Protocol">
            <Radio name="protocol" value="ssh" current={v.protocol} label="SSH" onPick={() => setV(withProtocol(v, "ssh"))} />
            <Radio name="protocol" value="serial" current={v.protocol} label="Serial" onPick={() => setV(withProtocol(v, "serial"))} />
            <Radio name="protocol" value="telnet" current={v.protocol} label="Telnet" onPick={() => setV(withProtocol(v, "telnet"))} />
          </div>
        )}
        {v.protocol === "serial" ? (
          <>
            <Field label="Serial port" error={errors.host} hint={portsError ? "Couldn’t list ports: " + portsError : ports.length === 0 ? "No serial ports found. Plug in the device, then refresh" : undefined}>
              <div className="flex gap-2">
                <Input ref={hostRef} aria-label="Serial port" placeholder="COM3" value={v.host} invalid={!!errors.host} onChange={(e) => set({ host: e.target.value })} />
                <Select aria-label="Detected ports" value="" onChange={(e) => e.target.value && set({ host: e.target.value })}>
                  <option value="">Choose a port…</option>
                  {ports.map((p) => (
                    <option key={p.name} value={p.name}>
                      {p.description ? `${p.name} (${p.description})` : p.name}
                    </option>
                  ))}
                </Select>
                {desktop && <Button onClick={listPorts}>Refresh</Button>}
              </div>
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field label="Baud rate">
                <Select aria-label="Baud rate" value={String(v.serial.baudRate)} onChange={(e) => set({ serial: { ...v.serial, baudRate: Number(e.target.value) } })}>
                  {baudRates.map((r) => <option key={r} value={r}>{r}</option>)}
                </Select>
              </Field>
              <Field label="Data bits">
                <Select aria-label="Data bits" value={String(v.serial.dataBits)} onChange={(e) => set({ serial: { ...v.serial, dataBits: Number(e.target.value) } })}>
                  {[8, 7, 6, 5].map((r) => <option key={r} value={r}>{r}</option>)}
                </Select>
              </Field>
              <Field label="Parity">
                <Select aria-label="Parity" value={v.serial.parity} onChange={(e) => set({ serial: { ...v.serial, parity: e.target.value as "none" } })}>
                  <option value="none">None</option>
                  <option value="even">Even</option>
                  <option value="odd">Odd</option>
                </Select>
              </Field>
              <Field label="Stop bits">
                <Select aria-label="Stop bits" value={String(v.serial.stopBits)} onChange={(e) => set({ serial: { ...v.serial, stopBits: Number(e.target.value) } })}>
                  <option value="1">1</option>
                  <option value="2">2</option>
                </Select>
              </Field>
              <Field label="Flow control">
                <Select aria-label="Flow control" value={v.serial.flowControl} onChange={(e) => set({ serial: { ...v.serial, flowControl: e.target.value as "none" } })}>
                  <option value="none">None</option>
                  <option value="hardware">Hardware (RTS/CTS)</option>
                  <option value="software">Software (XON/XOFF)</option>
                </Select>
              </Field>
            </div>
          </>
        ) : (
          <div className="grid grid-cols-[1fr_7rem] gap-3">
            <Field label="Hostname" error={errors.host}>
              <Input ref={hostRef} aria-label="Hostname" placeholder="192.168.1.10" value={v.host} invalid={!!errors.host} onChange={(e) => set({ host: e.target.value })} />
            </Field>
            <Field label="Port" error={errors.port}>
              <Input ref={portRef} aria-label="Port" inputMode="numeric" placeholder={v.protocol === "telnet" ? "23" : "22"} value={v.port} invalid={!!errors.port} onChange={(e) => set({ port: e.target.value })} />
            </Field>
          </div>
        )}
        <Field label="Name (optional)">
          <Input aria-label="Name (optional)" placeholder={v.host.trim() || "Production web"} value={v.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Field label="Group (optional)">
          <Select aria-label="Group (optional)" value={v.group} onChange={(e) => set({ group: e.target.value })}>
            <option value="">No group</option>
            {groupNames.map((g) => <option key={g} value={g}>{g}</option>)}
            {v.group && v.group !== NEW_GROUP && !groupNames.includes(v.group) && <option value={v.group}>{v.group}</option>}
            <option value={NEW_GROUP}>New group…</option>
          </Select>
        </Field>
        {v.group === NEW_GROUP && (
          <Field label="New group name">
            <Input aria-label="New group name" placeholder={proposedGroupName(groupNames)} value={v.newGroup} onChange={(e) => set({ newGroup: e.target.value })} />
          </Field>
        )}
        <Field label="Terminal profile" hint={profileGone ? "The profile picked before was deleted" : undefined}>
          <Select aria-label="Terminal profile" value={v.terminalProfileId} onChange={(e) => set({ terminalProfileId: e.target.value })}>
            <option value="">{groupProfile ? `Group default (${groupProfile.name})` : "Group default (none)"}</option>
            <option value="none">No profile</option>
            {profiles.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
            {profileGone && <option value={v.terminalProfileId}>{v.terminalProfileId}</option>}
          </Select>
        </Field>
        <Field label="Character encoding" hint="For older equipment that doesn't use UTF-8">
          <Select aria-label="Character encoding" value={v.encoding} onChange={(e) => set({ encoding: e.target.value })}>
            <option value="">{profileEncoding ? `Profile's (${encodingLabel(profileEncoding)})` : "UTF-8 (default)"}</option>
            {ENCODINGS.map(([id]) => <option key={id} value={id}>{encodingLabel(id)}</option>)}
          </Select>
        </Field>
        <Field label="Username">
          <Input aria-label="Username" placeholder="root" value={v.username} onChange={(e) => set({ username: e.target.value })} />
        </Field>
      </Section>

      {ssh && (
        <Section title="Authentication" aside={<span className="text-xs text-subtle" data-vault-state="">{vaultHeader}</span>}>
          <div className="flex gap-4" role="radiogroup" aria-label="Authentication method">
            <Radio name="auth" value="password" current={v.authType} label="Password" onPick={() => set({ authType: "password" })} />
            <Radio name="auth" value={keyMethod ? v.authType : "private_key"} current={v.authType} label="Private key" onPick={() => set({ authType: keyMethod ? v.authType : "private_key" })} />
            <Radio name="auth" value="agent" current={v.authType} label="SSH agent" onPick={() => set({ authType: "agent" })} />
          </div>
          {hiddenCreds && (
            <NoticeLine tone="warning" action={<Button size="sm" onClick={unlock}>Unlock</Button>}>
              Saved credentials are hidden while the vault is locked. Other changes can be saved; stored credentials stay unchanged.
            </NoticeLine>
          )}
          {!host && locked && <NoticeLine tone="warning">The vault is locked. Unlock it to save a password or key with this host.</NoticeLine>}
          {v.authType !== "agent" && storageNote && (
            <NoticeLine tone="warning" action={<Button size="sm" onClick={setMasterPassword}>Set master password</Button>}>
              {storageNote}
            </NoticeLine>
          )}
          {(v.authType === "password" || v.authType === "key_and_password") && (
            <Field label="Password" hint={host && touched.has("password") && v.password === "" && opened.current.password ? "The saved password will be removed" : undefined}>
              {secretInput("Password", "password", v.password)}
            </Field>
          )}
          {keyMethod && (
            <>
              {(sshKeys.length > 0 || v.vaultKeyId) && (
                <Field
                  label="Key"
                  hint={
                    keyGone && !locked
                      ? "This vault key was deleted. Choose another key"
                      : v.vaultKeyId
                        ? locked
                          ? "Read from the vault when connecting. Unlock the vault to change it"
                          : "The key and its passphrase are read from the vault when connecting"
                        : undefined
                  }
                >
                  <Select aria-label="Key" value={v.vaultKeyId} disabled={locked} onChange={(e) => set({ vaultKeyId: e.target.value })}>
                    <option value="">Paste or import a key for this host</option>
                    {keyGone && <option value={v.vaultKeyId}>{locked ? "Vault key (locked)" : "Deleted vault key"}</option>}
                    {sshKeys.map((k) => <option key={k.id} value={k.id}>{"Vault: " + k.name}</option>)}
                  </Select>
                </Field>
              )}
              {chosenKey && <KeyCheckLine keyText={chosenKey.privateKey ?? ""} passphrase={chosenKey.passphrase ?? ""} />}
              {!v.vaultKeyId && (
                <>
                  <Field
                    label="Private key"
                    aside={
                      <span className="flex gap-2">
                        <button type="button" className="text-accent" onClick={() => setKeyShown((s) => !s)} disabled={hiddenCreds}>
                          {keyShown ? "Hide" : "Show"}
                        </button>
                      </span>
                    }
                    hint={
                      host && touched.has("privateKey") && v.privateKey.trim() === "" && opened.current.privateKey
                        ? "The saved private key will be removed"
                        : v.keyFileName
                          ? "Loaded from " + v.keyFileName
                          : undefined
                    }
                  >
                    <Textarea
                      aria-label="Private key"
                      rows={4}
                      spellCheck={false}
                      disabled={hiddenCreds}
                      placeholder={placeholder("-----BEGIN OPENSSH PRIVATE KEY-----")}
                      value={hiddenCreds ? "" : v.privateKey}
                      style={keyShown ? undefined : ({ WebkitTextSecurity: "disc" } as React.CSSProperties)}
                      className="font-mono text-xs"
                      onChange={(e) => touch("privateKey", e.target.value)}
                    />
                  </Field>
                  {v.privateKey.trim() && !hiddenCreds && <KeyCheckLine keyText={v.privateKey} passphrase={v.passphrase} />}
                  <Field label="Key passphrase (optional)">
                    {secretInput("Key passphrase (optional)", "passphrase", v.passphrase)}
                  </Field>
                </>
              )}
            </>
          )}
          <KeySources
            v={v}
            desktop={desktop}
            keyMethod={keyMethod}
            hasVaultKeys={sshKeys.length > 0}
            onChooseFile={() => fileInput.current?.click()}
            onUseKeyFile={() => void useKeyFile()}
            onStopUsing={() => set({ privateKeyPath: "" })}
            onGenerate={generateKey}
            onInstall={host && keyMethod && (chosenKey || v.privateKey.trim()) ? installKey : undefined}
          />
          <input
            ref={fileInput}
            type="file"
            hidden
            accept=".pem,.key,id_rsa,id_ed25519,id_ecdsa"
            onChange={(e) => {
              void chooseFile(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
          {fileNote && <NoticeLine tone="error">{fileNote}</NoticeLine>}
        </Section>
      )}

      <section className="flex flex-col gap-3">
        <button type="button" className="text-left text-xs font-semibold tracking-wide text-muted uppercase" aria-expanded={advancedOpen} onClick={() => setAdvancedOpen((o) => !o)}>
          Advanced
        </button>
        {advancedOpen && (
          <div className="flex flex-col gap-3">
            {ssh && persistentOn && (
              <Toggle label="Persistent shell" checked={v.persistentSession ?? persistentDefault} onChange={(x) => set({ persistentSession: x })} />
            )}
            {ssh && tunnelsOn && (
              <>
                <Toggle label="X11 forwarding" description={X11_DESCRIPTION} checked={v.x11Forwarding} onChange={(x) => set({ x11Forwarding: x })} />
                <TunnelsSection tunnels={v.tunnels} problems={tunnelProblems} onChange={(tunnels) => set({ tunnels })} />
              </>
            )}
            {ssh && (
              <>
                <Field label="Starting directory">
                  <Input aria-label="Starting directory" value={v.defaultDirectory} onChange={(e) => set({ defaultDirectory: e.target.value })} />
                </Field>
                <Field label="Startup command">
                  <Input aria-label="Startup command" placeholder="tmux attach -t main" value={v.startupCommand} onChange={(e) => set({ startupCommand: e.target.value })} />
                </Field>
                <Field label="Connection engine">
                  <Select aria-label="Connection engine" value={v.sshBackend} onChange={(e) => set({ sshBackend: e.target.value as "builtin" })}>
                    <option value="builtin">Built-in (recommended)</option>
                    <option value="openssh">System OpenSSH</option>
                  </Select>
                </Field>
                {advancedOn && (
                  <AdvancedSsh
                    value={v.advanced}
                    onChange={(advanced) => set({ advanced })}
                    hostId={host?.id}
                    group={formGroup}
                    openSsh={v.sshBackend === "openssh"}
                    savedHosts={savedHosts}
                    settings={settings}
                    vaultView={vaultView}
                  />
                )}
              </>
            )}
            <Field label="Tags" hint="Comma-separated">
              <Input aria-label="Tags" value={v.tags} onChange={(e) => set({ tags: e.target.value })} />
            </Field>
            <Field label="Colour label">
              <div className="flex gap-2" role="radiogroup" aria-label="Colour label">
                {COLOURS.map(([name, hex]) => (
                  <button
                    key={hex}
                    type="button"
                    role="radio"
                    aria-checked={v.color === hex}
                    aria-label={name}
                    title={name}
                    className={"size-5 rounded-full border-2 " + (v.color === hex ? "border-fg" : "border-transparent")}
                    style={{ background: hex }}
                    onClick={() => set({ color: hex })}
                  />
                ))}
              </div>
            </Field>
            <Toggle label="Reconnect automatically" checked={v.autoReconnect} onChange={(x) => set({ autoReconnect: x })} />
            {v.autoReconnect && (
              <div className="grid grid-cols-2 gap-3">
                <Field label="First retry after">
                  <Input aria-label="First retry after" inputMode="numeric" value={v.reconnectIntervalSec} onChange={(e) => set({ reconnectIntervalSec: e.target.value })} />
                </Field>
                <Field label="Keep trying for">
                  <Input aria-label="Keep trying for" inputMode="numeric" value={v.reconnectWindowMin} onChange={(e) => set({ reconnectWindowMin: e.target.value })} />
                </Field>
              </div>
            )}
            {loggingOn && (
              <Toggle
                label="Save session logs"
                description={autoLogOf(settings) === "selected" ? "New sessions to this host are logged automatically" : "Used while “Log sessions automatically” is set to “Selected hosts”"}
                checked={logThisHost}
                onChange={setLogThisHost}
              />
            )}
          </div>
        )}
      </section>

      {saveError && (
        <NoticeLine tone="error" action={saveError.needsMaster ? <Button size="sm" onClick={setMasterPassword}>Set master password</Button> : undefined}>
          {saveError.text}
        </NoticeLine>
      )}
      <div className="flex justify-end gap-2">
        <Button onClick={props.onCancel}>Cancel</Button>
        <Button type="submit" variant="primary" disabled={saving}>
          {saving ? "Saving…" : host ? "Save" : "Add host"}
        </Button>
      </div>
    </form>
  );
}

function KeySources(p: {
  v: HostFormValues;
  desktop: boolean;
  keyMethod: boolean;
  hasVaultKeys: boolean;
  onChooseFile: () => void;
  onUseKeyFile: () => void;
  onStopUsing: () => void;
  onGenerate: () => void;
  onInstall?: () => void;
}) {
  const { v } = p;
  const noKey = p.keyMethod && !v.vaultKeyId && !v.privateKey.trim() && !v.privateKeyPath;
  return (
    <div className="flex flex-col gap-2 text-sm">
      {noKey && (
        <NoticeLine tone="warning">
          No key is set for this host, so Quenvel would try your SSH agent and default keys (~/.ssh/id_ed25519, id_ecdsa, id_rsa), then ask for a password.
        </NoticeLine>
      )}
      {v.authType === "agent" && <p className="text-xs text-muted">Uses the keys loaded in your local SSH agent or Pageant.</p>}
      {p.keyMethod && v.privateKeyPath && (
        <p className="flex items-center gap-2 text-xs text-muted">
          {v.privateKey.trim() ? "The key above is used instead of " + v.privateKeyPath + "." : "Reads the key file " + v.privateKeyPath + " when connecting."}
          <button type="button" className="text-accent" onClick={p.onStopUsing}>
            Stop using
          </button>
        </p>
      )}
      {p.keyMethod && !p.hasVaultKeys && p.desktop && <p className="text-xs text-muted">No key yet? Quenvel can make one and add it to the server.</p>}
      {v.authType !== "agent" && (
        <div className="flex flex-wrap gap-2">
          {(p.keyMethod ? !v.vaultKeyId : true) && <Button size="sm" onClick={p.onChooseFile}>Choose file</Button>}
          {p.keyMethod && p.desktop && !keyFilePickerMissing && <Button size="sm" onClick={p.onUseKeyFile}>Use a key file…</Button>}
          {p.keyMethod && <Button size="sm" onClick={p.onGenerate}>Generate new key</Button>}
          {p.onInstall && <Button size="sm" onClick={p.onInstall}>Install public key on server…</Button>}
        </div>
      )}
    </div>
  );
}

const loggedHosts = (settings: Record<string, unknown>) => sessionLoggingOf(settings).hostIds;
const autoLogOf = (settings: Record<string, unknown>) => sessionLoggingOf(settings).autoLog;

function writeLoggedHost(id: string, on: boolean): void {
  const store = useTerminalStore.getState();
  const cur = loggedHosts(store.settings);
  if (cur.includes(id) === on) return;
  const hostIds = on ? [...cur, id] : cur.filter((x) => x !== id);
  store.updateSettings({ sessionLogging: { ...((store.settings.sessionLogging as object) ?? {}), hostIds } } as never);
}
