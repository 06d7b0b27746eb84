// The local shells a new terminal can start, as the page lists and names them.
export interface LocalShell {
  id: string;
  label: string;
  detail?: string;
}

const KNOWN: Readonly<Record<string, string>> = { powershell: "PowerShell", cmd: "Command Prompt", gitbash: "Git Bash", wsl: "WSL" };

// Before the core has listed them: the usual Windows shells there, else the login shell.
export function firstShells(windows: boolean): LocalShell[] {
  if (!windows) return [{ id: "", label: "Login shell" }];
  return [
    { id: "powershell", label: "PowerShell", detail: "Windows PowerShell" },
    { id: "cmd", label: "Command Prompt" },
    { id: "gitbash", label: "Git Bash" },
    { id: "wsl", label: "WSL" },
  ];
}

export function shellLabel(id: string): string {
  if (id === "") return "Default shell";
  if (id.startsWith("wsl:")) return id.slice(4) + " (WSL)";
  return KNOWN[id] ?? id;
}

// The shells, with the current choice first when it was not found.
export function shellOptions(shells: readonly LocalShell[], current: string): LocalShell[] {
  if (shells.some((s) => s.id === current)) return [...shells];
  return [{ id: current, label: shellLabel(current), detail: "Not found on this computer" }, ...shells];
}

export function isShellList(v: unknown): v is LocalShell[] {
  return (
    Array.isArray(v) &&
    v.length > 0 &&
    v.every((s) => typeof s === "object" && s !== null && typeof s.id === "string" && typeof s.label === "string" && (s.detail === undefined || typeof s.detail === "string"))
  );
}
