// Whether a font is installed, told by the width of a sample text: drawn in the font with a
// generic fallback, it measures differently from the fallback alone when the font exists.
const SAMPLE = "mmmmmmmmmmlliWW@#0O1";
const SIZE = "72px";
const GENERICS = ["monospace", "serif"] as const;

let context: CanvasRenderingContext2D | null | undefined;
const cache = new Map<string, boolean>();

function measuring(): CanvasRenderingContext2D | null {
  if (context === undefined) {
    try {
      context = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      context = null;
    }
  }
  return context;
}

export function canDetectFonts(): boolean {
  return measuring() !== null;
}

export function isFontInstalled(name: string): boolean {
  const ctx = measuring();
  if (!ctx) return true;
  const known = cache.get(name);
  if (known !== undefined) return known;
  const quoted = '"' + name.replace(/["\\]/g, "") + '"';
  const width = (family: string) => {
    ctx.font = SIZE + " " + family;
    return ctx.measureText(SAMPLE).width;
  };
  const installed = GENERICS.some((g) => width(quoted + ", " + g) !== width(g));
  cache.set(name, installed);
  return installed;
}
