// "Generate SSH key": the core makes the pair, the page keeps it as a vault item.
import { useState } from "react";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { Button, Dialog, Field, Input, SecretInput, SegmentedControl } from "../../../kit/ui";
import { errorText } from "../../../terminal/store/failure";
import { pageVault } from "../../../vault/store/pageVault";
import { NoticeLine } from "../../../vault/view/widgets";
import { generatedKeyName } from "../../model/keyInstall";
import { useKeyDialogs } from "../../store/keyDialogs";

interface GeneratedKey {
  privateKey: string;
  publicKey: string;
  fingerprint: string;
  keyType: string;
}

type KeyChoice = "ed25519" | "rsa";
const HINTS: Record<KeyChoice, string> = {
  ed25519: "Small, fast and supported by every current server",
  rsa: "4096 bits, for older servers",
};

export function GenerateKeyDialog() {
  const open = useKeyDialogs((s) => s.generate);
  const close = useKeyDialogs((s) => s.closeGenerate);
  if (!open) return null;
  return <GenerateKeyForm onCreated={open.onCreated} onClose={close} />;
}

function GenerateKeyForm({ onCreated, onClose }: { onCreated?: (id: string) => void; onClose: () => void }) {
  const [type, setType] = useState<KeyChoice>("ed25519");
  const [name, setName] = useState("");
  const [comment, setComment] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [repeat, setRepeat] = useState("");
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const desktop = isDesktop();
  const mismatch = tried && passphrase !== repeat;

  const generate = async () => {
    setTried(true);
    if (passphrase !== repeat) return;
    setBusy(true);
    setError(null);
    try {
      const key = await invokeCommand<GeneratedKey>("generate_ssh_key", {
        kind: type,
        bits: type === "rsa" ? 4096 : null,
        comment: comment.trim() || null,
        passphrase: passphrase || null,
      });
      const item = await pageVault().saveItem({
        kind: "ssh_key",
        name: generatedKeyName(name, comment, type),
        privateKey: key.privateKey,
        ...(passphrase ? { passphrase } : {}),
        publicKey: key.publicKey,
        notes: "Generated in Quenvel · " + key.fingerprint,
      });
      onClose();
      onCreated?.(item.id);
    } catch (e) {
      setError("Couldn’t generate the key: " + errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={() => !busy && onClose()}
      title="Generate SSH key"
      description="The new key is saved in the vault"
      panelAttributes={{ "data-key-dialog": "generate" }}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!desktop || busy} loading={busy} onClick={() => void generate()}>
            {busy ? "Generating…" : "Generate"}
          </Button>
        </>
      }
    >
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (desktop && !busy) void generate();
        }}
      >
        <Field label="Key type" hint={HINTS[type]}>
          <SegmentedControl
            mode="radio"
            aria-label="Key type"
            value={type}
            onChange={setType}
            items={[
              { value: "ed25519", label: "Ed25519 (recommended)" },
              { value: "rsa", label: "RSA 4096" },
            ]}
          />
        </Field>
        <Field label="Name" aside="Optional">
          <Input aria-label="Name" autoFocus placeholder="Work laptop" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Comment" aside="Optional">
          <Input aria-label="Comment" className="font-mono" placeholder="you@laptop" value={comment} onChange={(e) => setComment(e.target.value)} />
        </Field>
        <Field label="Passphrase" aside="Optional">
          <SecretInput aria-label="Passphrase" revealLabel="passphrase" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
        </Field>
        <Field label="Repeat passphrase" error={mismatch ? "The passphrases don’t match" : null}>
          <SecretInput aria-label="Repeat passphrase" revealLabel="passphrase" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        </Field>
        <p className="text-xs text-subtle">
          The passphrase encrypts the key file. It is saved with the key in the vault so you aren’t asked for it.
        </p>
        {!desktop && <NoticeLine tone="warning">Generating keys needs the Quenvel desktop app.</NoticeLine>}
        {error && <NoticeLine tone="error">{error}</NoticeLine>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
