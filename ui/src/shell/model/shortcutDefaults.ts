// Generations of the default key bindings. The binding catalogue itself belongs to the
// shortcuts; here the stored map is carried forward and marked as migrated.
export const SHORTCUT_DEFAULTS_VERSION = 3;

export function migrateShortcuts(settings: {
  shortcuts?: Record<string, string | null>;
  shortcutDefaultsVersion?: number;
}): { shortcuts?: Record<string, string | null>; shortcutDefaultsVersion: number } {
  const version = Number(settings.shortcutDefaultsVersion);
  const from = Number.isFinite(version) && version >= 1 ? version : 1;
  return {
    ...(settings.shortcuts ? { shortcuts: settings.shortcuts } : {}),
    shortcutDefaultsVersion: Math.max(from, SHORTCUT_DEFAULTS_VERSION),
  };
}
