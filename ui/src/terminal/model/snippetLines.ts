// The lines a snippet types: its pre-flight commands, a "cd" into its folder unless one of
// them already changes folder, then its command.

// A "cd " at the start of a command or after ;, a line break, & or |.
const CHANGES_FOLDER = /(^|[;\n&|])\s*cd /;

export function changesFolder(command: string): boolean {
  return CHANGES_FOLDER.test(command);
}

export function snippetLines(preFlight: readonly string[], directory: string, launch: string): string[] {
  const lines = [...preFlight];
  if (directory && !preFlight.some(changesFolder)) lines.push("cd " + directory);
  if (launch) lines.push(launch);
  return lines;
}
