// Desktop notifications. The program's window leaves a click on one to the page, which brings
// the window back itself after what the click is for (an agent's terminal taking the keyboard,
// say): a key typed as the window shows then goes where the click meant.
import { inShellWindow, shellInvoke } from "../../bridge/bridge";

// The desktop window restored and focused; a browser tab on the core can only ask for focus.
export function bringWindowForward(): void {
  if (!inShellWindow()) {
    window.focus();
    return;
  }
  void shellInvoke("plugin:window|unminimize", {})
    .catch(() => {})
    .then(() => shellInvoke("plugin:window|set_focus", {}))
    .catch(() => {});
}

// Shows a notification; a click closes it and runs `onClick`, which brings the window back
// unless told otherwise. Throws where the platform's constructor does.
export function showNotification(title: string, options: NotificationOptions, onClick: () => void = bringWindowForward): Notification {
  const n = new Notification(title, options);
  n.onclick = () => {
    n.close();
    onClick();
  };
  return n;
}
