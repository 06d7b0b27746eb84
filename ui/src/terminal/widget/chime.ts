// The two-tone chime and the notification for a long-running command that finished.
import { showNotification } from "./notify";

const TASK_TITLE = "Quenvel: Task Finished";
const TASK_TAG = "quenvel-task-complete";

export interface Tone {
  frequency: number;
  start: number;
  gain: number;
  end: number;
}
export const CHIME_TONES: Tone[] = [
  { frequency: 587.33, start: 0, gain: 0.15, end: 0.35 },
  { frequency: 880, start: 0.12, gain: 0.18, end: 0.6 },
];
const SILENT_GAIN = 0.001;

let audio: AudioContext | null = null;

// The page's one audio context, made on first use and woken when the browser suspended it;
// null without audio support.
export function sharedAudio(): AudioContext | null {
  const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctx) return null;
  audio ??= new Ctx();
  if (audio.state === "suspended") void audio.resume().catch(() => {});
  return audio;
}

// Sine tones, each falling from its gain to silence by its end (seconds from now).
export function playTones(ctx: AudioContext, tones: readonly Tone[]): void {
  const now = ctx.currentTime;
  for (const t of tones) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = t.frequency;
    gain.gain.setValueAtTime(t.gain, now + t.start);
    gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, now + t.end);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(now + t.start);
    osc.stop(now + t.end);
  }
}

export function playChime(): void {
  try {
    const ctx = sharedAudio();
    if (!ctx) return;
    playTones(ctx, CHIME_TONES);
  } catch (e) {
    console.warn("Could not play the chime", e);
  }
}

export function completionBody(command: string | null | undefined, sessionName: string): string {
  return command ? `"${command}" completed in ${sessionName}` : "Long-running task completed in " + sessionName;
}

// Whether a notification may be shown, asking once when the user has not decided yet.
export async function notificationsAllowed(): Promise<boolean> {
  if (typeof Notification === "undefined") return false;
  if (Notification.permission === "granted") return true;
  if (Notification.permission === "denied") return false;
  try {
    return (await Notification.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

export async function notifyCompletion(command: string | null | undefined, sessionName: string): Promise<void> {
  playChime();
  if (!(await notificationsAllowed())) return;
  try {
    showNotification(TASK_TITLE, { body: completionBody(command, sessionName), tag: TASK_TAG });
  } catch (e) {
    console.warn("Could not show the notification", e);
  }
}
