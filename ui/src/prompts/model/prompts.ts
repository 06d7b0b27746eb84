// The page's side of the connection's questions: queues of host-key and sign-in prompts, the
// texts of their dialogs, the connection security view and how a session signed in.

export interface HostKeyPromptPayload {
  requestId: string;
  sessionId: string;
  host: string;
  port: number;
  keyType: string;
  fingerprint: string;
  status: "new" | "other-types" | "changed" | string;
  knownHostsPath: string;
  line: number | null;
  knownTypes: string[];
}

export interface PromptField {
  text: string;
  echo: boolean;
}

export interface AuthPromptPayload {
  requestId: string;
  sessionId: string;
  host: string;
  port: number;
  username: string;
  name: string;
  instructions: string;
  fields: PromptField[];
  kind: "password" | "keyboard-interactive" | string;
  notes: string[];
}

export type AuthMethodUsed =
  | { kind: "none" }
  | { kind: "savedKey"; keyType: string; fingerprint: string }
  | { kind: "certificate"; keyType: string; fingerprint: string }
  | { kind: "savedPassword" }
  | { kind: "keyboardInteractive"; savedPassword: boolean; userAnswered: boolean }
  | { kind: "agent"; keyType: string; fingerprint: string; comment: string }
  | { kind: "defaultKey"; name: string; path: string; keyType: string; fingerprint: string }
  | { kind: "typedPassword"; afterKey: boolean }
  | { kind: string; [key: string]: unknown };

export interface HopSecurity {
  host: string;
  port: number;
  kex: string;
  cipher: string;
  mac: string;
  hostKeyAlgorithm: string;
  hostKeyFingerprint: string;
  postQuantum: boolean;
  strictKex: boolean;
  authMethod: AuthMethodUsed | null;
  authNotes: string[];
}

// Arrival order; a "-closed" event removes its entry wherever it is.
export function enqueue<T extends { requestId?: string }>(queue: T[], payload: T): T[] {
  if (!payload || !payload.requestId) return queue;
  return [...queue, payload];
}

export function removeById<T extends { requestId: string }>(queue: T[], requestId: string): T[] {
  return queue.filter((p) => p.requestId !== requestId);
}

export function hostLabel(host: string, port?: number | null): string {
  return port && port !== 22 ? `${host}:${port}` : host;
}

export interface DialogRow {
  label: string;
  value: string;
}

export interface DialogButton {
  label: string;
  tone: "primary" | "secondary" | "danger";
  answer: boolean | null; // null: closes without answering the core
}

export interface HostKeyDialog {
  title: string;
  description?: string;
  danger: boolean;
  text: string;
  rows: DialogRow[];
  footnote: string;
  buttons: DialogButton[];
}

export function hostKeyDialog(p: HostKeyPromptPayload): HostKeyDialog {
  const label = hostLabel(p.host, p.port);
  const line = p.line === null || p.line === undefined ? "?" : String(p.line);
  if (p.status === "changed") {
    return {
      title: "Host key changed",
      danger: true,
      text: `${label} presented a different key than the one saved in known_hosts. Someone may be intercepting the connection, so Quenvel didn’t connect.`,
      rows: [
        { label: "New key type", value: p.keyType },
        { label: "New fingerprint", value: p.fingerprint },
      ],
      footnote: `If the server was reinstalled or its key was replaced on purpose, remove line ${line} of ${p.knownHostsPath} and connect again.`,
      buttons: [{ label: "OK", tone: "primary", answer: null }],
    };
  }
  if (p.status === "other-types") {
    const types = p.knownTypes.length ? p.knownTypes.join(", ") : "other";
    return {
      title: "Unexpected host key type",
      danger: true,
      text: `${label} presented a ${p.keyType} key, but only ${types} keys are saved for it. Someone may be impersonating the server with a key type it doesn’t normally use, so Quenvel didn’t connect.`,
      rows: [
        { label: "Saved key types", value: types },
        { label: "Offered key type", value: p.keyType },
        { label: "Offered fingerprint", value: p.fingerprint },
      ],
      footnote: `Only replace the saved keys if the server’s administrator confirmed that its keys changed and this fingerprint is correct. The saved keys (line ${line} of ${p.knownHostsPath}) are removed, and a copy of the file is kept as known_hosts.old.`,
      buttons: [
        { label: "Don’t connect", tone: "primary", answer: false },
        { label: "Replace saved keys and connect", tone: "danger", answer: true },
      ],
    };
  }
  return {
    title: "Trust this host?",
    description: "First connection to this server",
    danger: false,
    text: "Quenvel hasn’t seen this server’s key before. Check that the fingerprint matches the one your server administrator gave you.",
    rows: [
      { label: "Host", value: label },
      { label: "Key type", value: p.keyType },
      { label: "Fingerprint", value: p.fingerprint },
    ],
    footnote: `The key will be saved to ${p.knownHostsPath}.`,
    buttons: [
      { label: "Cancel", tone: "secondary", answer: false },
      { label: "Connect and remember", tone: "primary", answer: true },
    ],
  };
}

export function authTitle(p: AuthPromptPayload): string {
  if (p.name) return p.name;
  if (p.fields.length === 1 && !p.fields[0].echo && /password/i.test(p.fields[0].text)) return "Password required";
  return "Verification required";
}

export function authDescription(p: AuthPromptPayload): string {
  return `${p.username}@${p.host}${p.port && p.port !== 22 ? `:${p.port}` : ""}`;
}

export function fieldLabel(text: string): string {
  const label = text.trim().replace(/:\s*$/, "");
  return label || "Response";
}

export function authFooter(p: AuthPromptPayload): string {
  return p.kind === "password"
    ? "Sent to the server only. Once you’re signed in, Quenvel can offer to save it in the vault for this host; nothing is saved unless you choose to."
    : "Answers are sent to the server only and never saved.";
}

export interface SignInDescription {
  short: string;
  detail: string;
  icon: "none" | "key" | "password" | "code" | "agent" | "unknown";
}

export function describeSignIn(m: AuthMethodUsed): SignInDescription {
  const kf = (x: AuthMethodUsed) => {
    const r = x as Record<string, unknown>;
    return `${String(r.keyType)} ${String(r.fingerprint)}`;
  };
  switch (m.kind) {
    case "none":
      return { short: "No sign-in", detail: "The server let you in without a key or password.", icon: "none" };
    case "savedKey":
      return { short: "Saved key", detail: `Signed in with the saved key (${kf(m)}).`, icon: "key" };
    case "certificate":
      return { short: "Certificate", detail: `Signed in with the SSH certificate for ${kf(m)}.`, icon: "key" };
    case "savedPassword":
      return { short: "Password", detail: "Signed in with the saved password.", icon: "password" };
    case "keyboardInteractive": {
      const k = m as { savedPassword?: boolean; userAnswered?: boolean };
      if (k.savedPassword && k.userAnswered)
        return {
          short: "Password + code",
          detail: "Signed in with the saved password and answers you typed (such as a verification code).",
          icon: "code",
        };
      if (k.savedPassword)
        return { short: "Password", detail: "Signed in with the saved password (keyboard-interactive).", icon: "password" };
      return {
        short: "Verification",
        detail: k.userAnswered
          ? "Signed in by answering the server’s questions (keyboard-interactive)."
          : "Signed in with keyboard-interactive.",
        icon: "code",
      };
    }
    case "agent": {
      const comment = String((m as { comment?: unknown }).comment ?? "");
      return {
        short: "SSH agent",
        detail: `Signed in with a key from your SSH agent${comment ? `: ${comment}` : ""} (${kf(m)}).`,
        icon: "agent",
      };
    }
    case "defaultKey": {
      const d = m as { name?: unknown; path?: unknown };
      return { short: `Key: ${String(d.name)}`, detail: `Signed in with the key file ${String(d.path)} (${kf(m)}).`, icon: "key" };
    }
    case "typedPassword":
      return (m as { afterKey?: boolean }).afterKey
        ? { short: "Key + password", detail: "Signed in with the saved key and the password you typed.", icon: "key" }
        : { short: "Password", detail: "Signed in with the password you typed.", icon: "password" };
    default:
      return { short: "Unknown", detail: "The System OpenSSH engine doesn’t report how it signed in.", icon: "unknown" };
  }
}

// What this build's engine offers (libssh 0.10.6 has no post-quantum key exchange).
export const SECURITY_NOTE =
  "Quenvel offers curve25519-sha256 first. The built-in engine of this build supports no post-quantum key exchange: mlkem768x25519-sha256 and sntrup761x25519 aren’t offered.";

export const SECURITY_UNAVAILABLE =
  "Details are available for sessions connected with the built-in engine. This session isn’t connected, or uses the System OpenSSH engine.";

export interface HopSection {
  heading: string;
  host: string;
  badge: { text: string; tone: "success" | "neutral" };
  rows: DialogRow[];
}

export function securitySections(hops: HopSecurity[]): HopSection[] {
  const orUnknown = (v: string) => (v ? v : "Unknown");
  return hops.map((h, i) => {
    const rows: DialogRow[] = [
      { label: "Key exchange", value: orUnknown(h.kex) },
      { label: "Cipher", value: orUnknown(h.cipher) },
      { label: "MAC", value: orUnknown(h.mac) },
      { label: "Host key", value: orUnknown(h.hostKeyAlgorithm) },
      { label: "Fingerprint", value: orUnknown(h.hostKeyFingerprint) },
      { label: "Strict key exchange", value: h.strictKex ? "Yes" : "No" },
    ];
    if (h.authMethod) rows.push({ label: "Signed in with", value: describeSignIn(h.authMethod).detail });
    for (const note of h.authNotes ?? []) rows.push({ label: "Not used", value: note });
    return {
      heading: i < hops.length - 1 ? `Jump host ${i + 1}` : "Server",
      host: hostLabel(h.host, h.port),
      badge: h.postQuantum
        ? { text: "Post-quantum key exchange", tone: "success" }
        : { text: "Classical key exchange", tone: "neutral" },
      rows,
    };
  });
}
