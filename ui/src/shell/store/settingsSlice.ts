// The settings in the store: every change keeps the derived pairs in step, reaches the page
// and every open terminal at once, and is written.
import { persistence } from "../../state/store/persistence";
import {
  applyUiSettingsToDocument,
  mergeSettingsPatch,
  normaliseLoadedSettings,
  type Settings,
} from "../model/settings";
import { applyTerminalLookToAll, terminalLookFromSettings } from "../../terminal/widget/look";
import { pruneGroupProfiles, normaliseProfiles } from "../../terminal/model/profiles";
import type { Slice } from "../../terminal/store/types";

export interface SettingsSlice {
  settings: Settings;
  updateSettings: (patch: Partial<Settings>) => void;
}

// The settings of a loaded state, applied to the page and its terminals.
export function hydratedSettings(stored: unknown): Settings {
  const settings = normaliseLoadedSettings(stored);
  applyUiSettingsToDocument(settings);
  applyTerminalLookToAll(terminalLookFromSettings(settings));
  return settings;
}

export const createSettingsSlice: Slice<SettingsSlice> = (set, get) => ({
  settings: {},
  updateSettings: (patch) => {
    const next = mergeSettingsPatch(get().settings, patch);
    if ("groupTerminalProfiles" in patch || "terminalProfiles" in patch) {
      const groups = pruneGroupProfiles(
        next.groupTerminalProfiles as Record<string, unknown> | undefined,
        normaliseProfiles(next.terminalProfiles),
      );
      if (groups) next.groupTerminalProfiles = groups;
      else delete next.groupTerminalProfiles;
    }
    applyUiSettingsToDocument(next);
    applyTerminalLookToAll(terminalLookFromSettings(next));
    persistence.update({ settings: next });
    set({ settings: next });
  },
});
