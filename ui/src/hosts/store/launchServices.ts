// What the launch-argument handling of the app root needs of the store and the page.
import type { SavedHost } from "../model/normalise";
import { findSavedHostForTarget, promptQuickConnect, quickConnectTo, recordRecentSession, type QuickConnectDeps } from "./quickConnect";
import { registerShortcutHandler } from "../../shell/store/shortcuts";
import { dialogs } from "../../shell/store/dialogs";
import type { LaunchHandlingOptions } from "./launchArgs";
import { persistence } from "../../state/store/persistence";
import type { TerminalStoreState } from "../../terminal/store/types";

type Named = SavedHost & { name: string };
type StoreLike = { getState(): TerminalStoreState; subscribe(l: (s: TerminalStoreState, p: TerminalStoreState) => void): () => void };

export function quickConnectDeps(store: Pick<StoreLike, "getState">): QuickConnectDeps {
  return {
    savedHosts: () => store.getState().savedHosts,
    openHost: (h, o) => store.getState().openHost(h, o),
    quickConnect: (t) => store.getState().quickConnect(t),
  };
}

// The two keyboard actions of launching, bound while the launch hook is mounted.
export function registerLaunchShortcuts(store: Pick<StoreLike, "getState">): () => void {
  const off = [
    registerShortcutHandler("new-local-terminal", () => void store.getState().openLocalTerminal()),
    registerShortcutHandler("quick-connect", () => void promptQuickConnect(quickConnectDeps(store))),
  ];
  return () => off.forEach((f) => f());
}

export function launchArgumentServices(store: StoreLike): LaunchHandlingOptions<Named> {
  const hosts = () => store.getState().savedHosts.map((h) => ({ ...h, name: h.name ?? "" }));
  const deps = quickConnectDeps(store);
  return {
    savedHosts: hosts,
    openHost: (host, options) => (store.getState().openHost(host, options)?.kind === "choose" ? "choose" : "opened"),
    findSavedHostForTarget: (target) => {
      const found = findSavedHostForTarget(store.getState().savedHosts, target);
      return found ? { ...found, name: found.name ?? "" } : undefined;
    },
    quickConnectTo: (target) => quickConnectTo(deps, target),
    alert: (o) => dialogs.alert({ type: o.type, title: o.title, message: o.message }),
    confirm: (o) =>
      dialogs.confirm({ type: o.type, title: o.title, message: o.message, confirmText: o.confirmLabel, cancelText: o.cancelLabel }),
    whenHydrated: () => persistence.whenHydrated(),
    subscribeSavedHostIds: (listener) => {
      listener(store.getState().savedHosts.map((h) => h.id));
      return store.subscribe((s, p) => {
        if (s.savedHosts !== p.savedHosts) listener(s.savedHosts.map((h) => h.id));
      });
    },
    recordRecentSession: (id) => recordRecentSession(store.getState().sessions[id], store.getState().savedHosts),
  };
}
