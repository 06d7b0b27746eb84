// What the launch-argument handling of the app root needs of the store and the page.
import type { SavedHost } from "../model/normalise";
import { findSavedHostForTarget, quickConnectTo, recordRecentSession } from "./quickConnect";
import { dialogs } from "../../shell/store/dialogs";
import type { LaunchHandlingOptions } from "./launchArgs";
import { persistence } from "../../state/store/persistence";
import type { TerminalStoreState } from "../../terminal/store/types";

type Named = SavedHost & { name: string };

export function launchArgumentServices(store: { getState(): TerminalStoreState; subscribe(l: (s: TerminalStoreState, p: TerminalStoreState) => void): () => void }): LaunchHandlingOptions<Named> {
  const hosts = () => store.getState().savedHosts.map((h) => ({ ...h, name: h.name ?? "" }));
  const deps = {
    savedHosts: () => store.getState().savedHosts,
    openHost: (h: SavedHost, o?: { newSession?: boolean }) => store.getState().openHost(h, o),
    quickConnect: (t: { host: string; port: number; username: string }) => store.getState().quickConnect(t),
  };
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
