// Texts of the cloud backup shown to the user: sizes and the Emergency Kit file.

// "0 KB" for none, whole KB (at least 1) below 1 MiB, else MB with one decimal.
export function sizeText(bytes: number | undefined): string {
  if (!bytes || bytes <= 0) return "0 KB";
  if (bytes < 1024 * 1024) return Math.max(1, Math.round(bytes / 1024)) + " KB";
  return (bytes / (1024 * 1024)).toFixed(1) + " MB";
}

export interface EmergencyKit {
  email: string;
  secretKey: string;
  // Only when the user set a mailbox of their own.
  server?: string;
  // Known only while the phrase is being made; a kit shown later has none.
  phrase?: string;
}

export const KIT_KEEP_SAFE =
  "Keep this somewhere safe, like your password manager or printed out. Anyone with the recovery phrase and access to your email can restore your backup.";

const field = (name: string, value: string) => (name + ":").padEnd(16) + value;

// The kit's date reads the same wherever the file is made: "16 December 2026".
const kitDate = (made: Date) => made.toLocaleDateString("en-AU", { day: "numeric", month: "long", year: "numeric" });

function phraseLines(phrase: string | undefined): string[] {
  const words = phrase?.trim().split(/\s+/).filter(Boolean) ?? [];
  if (words.length === 0) return ["  (Shown only when it was made. Use the one you saved then, or make a new one in the Cloud sync and backup window.)"];
  const lines: string[] = [];
  for (let i = 0; i < words.length; i += 4) {
    const cells = words.slice(i, i + 4).map((w, j) => (String(i + j + 1).padStart(2) + ". " + w).padEnd(16));
    lines.push(("  " + cells.join("")).trimEnd());
  }
  return lines;
}

// The text file and clipboard copy of the Emergency Kit; it ends with a line feed.
export function emergencyKitText(kit: EmergencyKit, made: Date): string {
  return [
    "QUENVEL EMERGENCY KIT - CLOUD BACKUP",
    "Made " + kitDate(made),
    "",
    KIT_KEEP_SAFE,
    "",
    field("Email", kit.email),
    field("Secret Key", kit.secretKey),
    ...(kit.server ? [field("Backup server", kit.server)] : []),
    "",
    "Recovery phrase (24 words):",
    ...phraseLines(kit.phrase),
    "",
    'To restore on a new computer: open Quenvel, choose "Sign in to restore and sync" (at the foot of the sidebar),',
    "enter the email and the code sent to it, then your master password and this Secret Key - or, if you forgot",
    "the master password, the recovery phrase.",
    "",
    "The Secret Key and the recovery phrase were made on your computer and are never sent to anyone. If you lose",
    "your master password or Secret Key and also the recovery phrase, nobody can open the backup.",
    "",
  ].join("\n");
}
