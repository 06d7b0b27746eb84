// The unlock dialog (`VaultDialog`), with its way out when the password is forgotten, and the
// root's vault opener: the store's vault switch shows the vault window when the vault is open,
// the unlock dialog when it is locked.
import { Suspense, lazy, useEffect, useId, useState } from "react";
import { Lock } from "lucide-react";
import { Button, Dialog, Field, SecretInput } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { pageVault } from "../store/pageVault";
import { useVaultState } from "./MasterPasswordSection";
import { NoticeLine } from "./widgets";

// The vault window is not on the first screen: its code loads when it first opens.
const VaultWindow = lazy(() => import("./VaultWindow").then((m) => ({ default: m.VaultWindow })));

const ERASE_TEXT =
  "Erasing the vault deletes every saved server password, SSH key, key passphrase, password and API key, and removes the master password. This can’t be undone. Your host list is kept, but you’ll have to enter credentials again.";

export function VaultDialog({ isOpen, onClose, onSuccess }: { isOpen: boolean; onClose: () => void; onSuccess: () => void }) {
  const state = useVaultState();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [erasing, setErasing] = useState(false);
  const [understood, setUnderstood] = useState(false);
  const id = useId();
  // A keyring vault whose key can't be fetched has no password to ask for: only erasing helps.
  const keyringFailure = state.protectedByKeyring ? state.keyringError : undefined;
  useEffect(() => {
    if (!isOpen) {
      setPassword("");
      setError(null);
      setErasing(false);
      setUnderstood(false);
    }
  }, [isOpen]);

  const unlock = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      if (await pageVault().unlockVault(password)) {
        setPassword("");
        onSuccess();
      } else setError("Incorrect master password.");
    } catch {
      setError("Couldn’t decrypt the vault. Try again.");
    } finally {
      setBusy(false);
    }
  };

  const erase = async () => {
    await pageVault().eraseVault();
    onClose();
  };

  if (erasing || keyringFailure)
    return (
      <Dialog
        open={isOpen}
        onClose={onClose}
        role="alertdialog"
        title="Erase vault?"
        icon={<Lock />}
        size="sm"
        footer={
          <>
            <Button variant="ghost" onClick={() => (keyringFailure ? onClose() : setErasing(false))}>
              Back
            </Button>
            <Button variant="danger" disabled={!understood} onClick={() => void erase()}>
              Erase vault
            </Button>
          </>
        }
      >
        <div className="flex flex-col gap-3">
          {keyringFailure && <NoticeLine tone="error">{keyringFailure}</NoticeLine>}
          <p className="text-sm text-muted">{ERASE_TEXT}</p>
          <label className="flex items-center gap-2 text-sm text-fg">
            <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
            I understand that everything in the vault will be permanently deleted.
          </label>
        </div>
      </Dialog>
    );

  return (
    <Dialog
      open={isOpen}
      onClose={onClose}
      title="Unlock vault"
      description="AES-256-GCM · master password"
      icon={<Lock />}
      size="sm"
      panelAttributes={{ "data-vault-unlock": "" }}
      footerStart={
        <Button variant="ghost" size="sm" onClick={() => setErasing(true)}>
          Forgot password?
        </Button>
      }
      footer={
        <Button variant="primary" loading={busy} onClick={() => void unlock()}>
          {busy ? "Unlocking…" : "Unlock"}
        </Button>
      }
    >
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void unlock();
        }}
      >
        <p className="text-sm text-muted">
          Saved credentials, keys and passwords are encrypted. Enter your master password to use them in this app session.
        </p>
        <Field label="Master password" htmlFor={id}>
          <SecretInput revealLabel="password" id={id} aria-label="Master password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
        </Field>
        {error && <NoticeLine tone="error">{error}</NoticeLine>}
      </form>
    </Dialog>
  );
}

// Mounted once by the root. Closing clears the switch and the waiting host; a successful unlock
// connects the host that waited for it, and closes a window that was opened only to unlock.
export function VaultOpener() {
  const open = useTerminalStore((s) => s.isVaultModalOpen);
  const view = useTerminalStore((s) => s.vaultModalView);
  const state = useVaultState();
  const close = () => {
    const s = useTerminalStore.getState();
    s.setVaultModalOpen(false);
    s.setPendingVaultHost(null);
  };
  const unlocked = () => {
    const s = useTerminalStore.getState();
    const host = s.pendingVaultHost;
    s.setPendingVaultHost(null);
    if (view === "unlock") s.setVaultModalOpen(false);
    if (host) s.createSession(host);
  };
  if (!open) return null;
  if (!state.isUnlocked) return <VaultDialog isOpen onClose={close} onSuccess={unlocked} />;
  if (view === "unlock") return <UnlockedAlready onDone={unlocked} />;
  return (
    <Suspense fallback={null}>
      <VaultWindow open onClose={close} startWith={view === "security" ? "security" : "items"} />
    </Suspense>
  );
}

// Asked to unlock a vault that is open already: what waited for it goes on at once.
function UnlockedAlready({ onDone }: { onDone: () => void }) {
  useEffect(() => onDone(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}
