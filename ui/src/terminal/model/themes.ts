// The built-in terminal themes; colours in the order of terminalColourKeys.
export const terminalColourKeys = [
  "foreground", "background", "cursor", "cursorAccent", "selectionBackground",
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
] as const;
export type ColorKey = (typeof terminalColourKeys)[number];

export const COLOR_LABELS: Record<ColorKey, string> = {
  foreground: "Text", background: "Background", cursor: "Cursor", cursorAccent: "Text under the cursor",
  selectionBackground: "Selection", black: "Black", red: "Red", green: "Green", yellow: "Yellow", blue: "Blue",
  magenta: "Magenta", cyan: "Cyan", white: "White", brightBlack: "Bright black", brightRed: "Bright red",
  brightGreen: "Bright green", brightYellow: "Bright yellow", brightBlue: "Bright blue",
  brightMagenta: "Bright magenta", brightCyan: "Bright cyan", brightWhite: "Bright white",
};

export interface TerminalTheme {
  id: string;
  name: string;
  kind: "dark" | "light";
  colors: Record<ColorKey, string>;
}

const RAW: [string, string, "dark" | "light", string][] = [
  ["quenvel", "Quenvel", "dark", "#f4f4f5 #09090b #f4f4f5 #09090b #ffffff33 #18181b #f87171 #4ade80 #fbbf24 #60a5fa #c084fc #22d3ee #d4d4d8 #71717a #fca5a5 #86efac #fde68a #93c5fd #d8b4fe #67e8f9 #ffffff"],
  ["dracula", "Dracula", "dark", "#f8f8f2 #282a36 #f8f8f2 #282a36 #44475a #21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff"],
  ["nord", "Nord", "dark", "#d8dee9 #2e3440 #d8dee9 #2e3440 #434c5e #3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4"],
  ["solarized-dark", "Solarized Dark", "dark", "#839496 #002b36 #93a1a1 #002b36 #073642 #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3"],
  ["solarized-light", "Solarized Light", "light", "#657b83 #fdf6e3 #586e75 #fdf6e3 #eee8d5 #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3"],
  ["gruvbox-dark", "Gruvbox Dark", "dark", "#ebdbb2 #282828 #ebdbb2 #282828 #504945 #282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984 #928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2"],
  ["one-dark", "One Dark", "dark", "#abb2bf #282c34 #528bff #282c34 #3e4451 #282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf #5c6370 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff"],
  ["tokyo-night", "Tokyo Night", "dark", "#c0caf5 #1a1b26 #c0caf5 #1a1b26 #283457 #15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6 #414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5"],
  ["monokai", "Monokai", "dark", "#f8f8f2 #272822 #f8f8f0 #272822 #49483e #272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5"],
  ["github-light", "GitHub Light", "light", "#24292f #ffffff #0969da #ffffff #0969da33 #24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f"],
  ["high-contrast", "High Contrast", "dark", "#ffffff #000000 #ffffff #000000 #ffffff59 #000000 #ff6b6b #00e676 #ffea00 #6cb6ff #ff80ff #00e5ff #e6e6e6 #a6a6a6 #ff9999 #69ff9e #ffff66 #99ccff #ffa6ff #80f2ff #ffffff"],
];

export const terminalThemes: TerminalTheme[] = RAW.map(([id, name, kind, list]) => {
  const values = list.split(" ");
  const colors = Object.fromEntries(terminalColourKeys.map((k, i) => [k, values[i]])) as Record<ColorKey, string>;
  return { id, name, kind, colors };
});

export function themeById(id: unknown): TerminalTheme {
  return terminalThemes.find((t) => t.id === id) ?? terminalThemes[0];
}
