// What the "ssh:// links" settings card shows and asks, apart from its look: the status lines
// for a state, the confirmation before taking the links over, and the calls to the core. The
// card itself is SshLinkSettings.tsx.
import { invokeCommand } from "../../bridge/bridge";
import { programNameOf } from "../../hosts/store/launchArgs";
import type { ConfirmOptions } from "../../hosts/store/launchArgs";

export interface SshLinkState {
  supported: boolean;
  registered: boolean;
  otherHandler?: string;
  windowsChoice?: string;
}

export type NoticeTone = "error" | "success" | "warning" | "plain";
export interface CardLine {
  tone: NoticeTone;
  text: string;
  icon?: "link";
}

export const SSH_LINK_CARD_ID = "settings-ssh-links";
export const SSH_LINK_TITLE = "ssh:// links";
export const SSH_LINK_DESCRIPTION = "Open ssh://user@host:port links from browsers and other apps in Quenvel";

export interface CardView {
  lines: CardLine[];
  button?: { label: string; primary: boolean; enable: boolean };
}

export function sshLinkCardView(desktop: boolean, state: SshLinkState | null, error: string | null): CardView {
  if (!desktop) return { lines: [{ tone: "plain", text: "Available in the Quenvel desktop app." }] };
  if (!state) return { lines: [error ? { tone: "error", text: error } : { tone: "plain", text: "Checking…" }] };
  if (!state.supported)
    return {
      lines: [
        {
          tone: "plain",
          text: "Quenvel can’t register for ssh:// links on this system. You can still connect from the command line.",
        },
      ],
    };
  const lines: CardLine[] = [];
  if (state.registered) lines.push({ tone: "success", text: "Quenvel opens ssh:// links on this computer." });
  else if (state.otherHandler)
    lines.push({ tone: "plain", icon: "link", text: "ssh:// links open in " + programNameOf(state.otherHandler) + " now." });
  else lines.push({ tone: "plain", icon: "link", text: "No app opens ssh:// links on this computer now." });
  if (state.windowsChoice)
    lines.push({
      tone: "warning",
      text:
        "Windows is set to open ssh:// links with “" +
        state.windowsChoice +
        "”, which comes first. If links still open there, choose Quenvel for SSH in Windows Settings, under Apps, Default apps.",
    });
  if (error) lines.push({ tone: "error", text: error });
  const button = state.registered
    ? { label: "Stop opening ssh:// links with Quenvel", primary: false, enable: false }
    : { label: "Make Quenvel the handler for ssh:// links", primary: true, enable: true };
  return { lines, button };
}

export function enableConfirmation(state: SshLinkState): ConfirmOptions {
  const name = state.otherHandler ? programNameOf(state.otherHandler) : "";
  return {
    type: "info",
    title: "Open ssh:// links with Quenvel?",
    message:
      "Links like ssh://user@host:22 in browsers and other apps will open in Quenvel" +
      (name ? " instead of " + name : "") +
      ". Quenvel always asks before connecting from a link. You can turn this off here at any time" +
      (name ? ", which gives " + name + " the links back" : "") +
      ".",
    confirmLabel: "Use Quenvel",
  };
}

// Display text of any failure: a string unchanged, an error its message, else its string form.
export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const loadSshLinkState = () => invokeCommand<SshLinkState>("ssh_link_state");
export const setSshLinkHandler = (enabled: boolean) => invokeCommand<SshLinkState>("set_ssh_link_handler", { enabled });

// Turning on asks first (declined: null, nothing changes); turning off asks nothing.
export async function changeSshLinkHandler(
  state: SshLinkState,
  enabled: boolean,
  confirm: (o: ConfirmOptions) => Promise<boolean>,
  invoke: (enabled: boolean) => Promise<SshLinkState> = setSshLinkHandler,
): Promise<SshLinkState | null> {
  if (enabled && !(await confirm(enableConfirmation(state)))) return null;
  return invoke(enabled);
}
