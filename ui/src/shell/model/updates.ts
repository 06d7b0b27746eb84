// The update flow's constants, texts and the rule that turns a failure into the text shown.
export type UpdatePhase = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "installing" | "error";

export const FIRST_CHECK_DELAY_MS = 15_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const CHECK_TIMEOUT_MS = 15_000;
export const BACKUP_SOURCE = "before-update";

export const NOT_DESKTOP_TEXT = "Updates are only available in the Quenvel desktop app.";
export const SIGNATURE_TEXT = "The update failed its signature check, so it was not installed.";
export const NETWORK_TEXT = "Couldn't reach the update server. Check your connection and try again.";

const env = import.meta.env as Record<string, string | undefined>;
// A build setting, the same address the core's updater is built with (Makefile).
export const UPDATE_ENDPOINT: string = env.VITE_QUENVEL_UPDATE_ENDPOINT ?? "https://updates.quenvel.app/updates/latest.json";

export function endpointHost(url: string = UPDATE_ENDPOINT): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

function messageOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string")
    return (failure as { message: string }).message;
  return String(failure);
}

export function updateErrorText(failure: unknown): string {
  const message = messageOf(failure);
  if (/signature/i.test(message)) return SIGNATURE_TEXT;
  if (/network|fetch|connect|dns|timed? ?out/i.test(message)) return NETWORK_TEXT;
  return message;
}

// The banner's percentage, when the share is known.
export function percentOf(progress: number | undefined): number | undefined {
  return progress === undefined ? undefined : Math.round(progress * 100);
}
