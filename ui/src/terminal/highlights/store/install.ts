// Puts the highlight rules on every terminal: the output transformer that colours matches and
// a trigger watcher per terminal fed with the session's output.
import { useTerminalStore } from "../../store";
import { isAlternateScreen, terminalHooks } from "../../widget/registry";
import { addOutputListener, sendInput } from "../../output/channel";
import { notificationsAllowed, playChime } from "../../widget/chime";
import { showNotification } from "../../widget/notify";
import { compileRules } from "../model/rules";
import { Highlighter } from "../model/highlighter";
import { TriggerWatcher, triggerTitle } from "../model/triggers";

const highlighters = new Map<string, Highlighter>();
let coloured = false;
let installed = false;

const currentRules = () => compileRules(useTerminalStore.getState().settings);

export function highlightOutput(id: string, chunk: string): string {
  const compiled = currentRules();
  if (!compiled.colours) {
    coloured = false;
    return chunk;
  }
  if (!coloured) {
    highlighters.clear();
    coloured = true;
  }
  try {
    let h = highlighters.get(id);
    if (!h) {
      h = new Highlighter(isAlternateScreen(id));
      highlighters.set(id, h);
    }
    return h.transform(chunk, compiled.rules);
  } catch (e) {
    console.warn("Highlighting failed", e);
    return chunk;
  }
}

async function notify(title: string, body: string, tag: string) {
  if (!(await notificationsAllowed())) return;
  try {
    showNotification(title, { body, tag });
  } catch (e) {
    console.warn("Could not show the notification", e);
  }
}

export function installHighlights(): void {
  if (installed) return;
  installed = true;
  terminalHooks.setOutputTransformer(highlightOutput);
  terminalHooks.onCreate((id) => {
    const watcher = new TriggerWatcher({
      now: () => Date.now(),
      chime: playChime,
      notify: (title, body, tag) => void notify(title, body, tag),
      type: (text) => void sendInput(id, text).catch(() => {}),
      title: () => triggerTitle(useTerminalStore.getState().sessions[id]),
    });
    const stop = addOutputListener(id, (chunk) => {
      const compiled = currentRules();
      if (compiled.acts) watcher.feed(chunk, compiled.rules);
    });
    return () => {
      stop();
      highlighters.delete(id);
    };
  });
}
