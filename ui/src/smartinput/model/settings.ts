// The smart input's settings group, each switch with its default.
export const SMART_INPUT_SERVICE = "smart-input";

export interface SmartInputSettings {
  autocomplete: boolean;
  nextCommand: boolean;
  aiNextCommand: boolean;
  explainFailures: boolean;
  shellIntegration: boolean;
}

export const SMART_INPUT_DEFAULTS: SmartInputSettings = Object.freeze({
  autocomplete: true,
  nextCommand: true,
  aiNextCommand: false,
  explainFailures: true,
  shellIntegration: false,
});

export function smartInputOf(settings: object): SmartInputSettings {
  const raw = (settings as { smartInput?: unknown }).smartInput;
  const g = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const flag = (k: keyof SmartInputSettings) => (typeof g[k] === "boolean" ? (g[k] as boolean) : SMART_INPUT_DEFAULTS[k]);
  return {
    autocomplete: flag("autocomplete"),
    nextCommand: flag("nextCommand"),
    aiNextCommand: flag("aiNextCommand"),
    explainFailures: flag("explainFailures"),
    shellIntegration: flag("shellIntegration"),
  };
}
