// The line under a key field: why the key can't be used, or its kind and fingerprint.
import { useEffect, useRef, useState } from "react";
import { KeyRound } from "lucide-react";
import { NoticeLine } from "../../../vault/view/widgets";
import { createKeyChecker, type KeyCheck, type KeyChecker } from "../../store/keyCheck";

export function KeyCheckLine({ keyText, passphrase }: { keyText: string; passphrase: string }) {
  const [result, setResult] = useState<KeyCheck>(null);
  const checker = useRef<KeyChecker | null>(null);
  useEffect(() => {
    const c = createKeyChecker(setResult);
    checker.current = c;
    return () => c.dispose();
  }, []);
  useEffect(() => checker.current?.update(keyText, passphrase), [keyText, passphrase]);
  if (!result) return null;
  if ("problem" in result) return <NoticeLine tone="warning">{"This key can’t be used: " + result.problem + "."}</NoticeLine>;
  return (
    <p
      className="flex items-center gap-1.5 text-xs text-muted"
      data-key-check=""
      title="Compare with the server’s ~/.ssh/authorized_keys (ssh-keygen -lf ~/.ssh/authorized_keys)"
    >
      <KeyRound className="size-3.5" aria-hidden="true" />
      <span>{result.keyType}</span>
      <span className="font-mono select-text">{result.fingerprint}</span>
    </p>
  );
}
