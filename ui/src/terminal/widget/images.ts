// Pictures in the output (sixel and the iTerm2 inline-image protocol), drawn only while the
// "terminal-io" service is on. The add-on decodes them with WebAssembly, which the page's script
// policy lets compile (and nothing else that evaluates strings).
import type { Terminal } from "@xterm/xterm";
import type { ImageAddon, IImageAddonOptions } from "@xterm/addon-image";
import { lazyModule } from "./lazyModule";

export const IMAGE_SERVICE = "terminal-io";
export const IMAGE_MEMORY_RANGE_MB = [8, 256] as const;
export const IMAGE_MEMORY_DEFAULT_MB = 64;
const PIXEL_LIMIT = 8_388_608;
const SIXEL_PALETTE_LIMIT = 4_096;
const PICTURE_SIZE_LIMIT = 12_582_912;

export function imageMemoryMb(terminalIo: unknown): number {
  const v = (terminalIo as { imageMemoryMb?: unknown } | null | undefined)?.imageMemoryMb;
  if (typeof v !== "number" || !Number.isFinite(v)) return IMAGE_MEMORY_DEFAULT_MB;
  return Math.min(IMAGE_MEMORY_RANGE_MB[1], Math.max(IMAGE_MEMORY_RANGE_MB[0], Math.round(v)));
}

export function imageAddonOptions(memoryMb: number): IImageAddonOptions {
  return {
    enableSizeReports: true,
    pixelLimit: PIXEL_LIMIT,
    storageLimit: memoryMb,
    showPlaceholder: true,
    sixelSupport: true,
    sixelScrolling: true,
    sixelPaletteLimit: SIXEL_PALETTE_LIMIT,
    sixelSizeLimit: PICTURE_SIZE_LIMIT,
    iipSupport: true,
    iipSizeLimit: PICTURE_SIZE_LIMIT,
  };
}

// The add-on's code (and its decoders) loads the first time a terminal needs it: the service is
// off by default.
const imageModule = lazyModule(() => import("@xterm/addon-image"), "Inline images are unavailable");

// Brings one widget's image add-on in line with the service: created, dropped or given the
// new memory limit. Returns the add-on it now has; while the code is still loading that is
// none, and `retry` runs once it is there.
export function applyImageService(
  term: Terminal,
  current: ImageAddon | null,
  on: boolean,
  memoryMb: number,
  retry: () => void,
): ImageAddon | null {
  if (!on) {
    current?.dispose();
    return null;
  }
  if (!current) {
    const mod = imageModule.get();
    if (!mod) {
      void imageModule.load().then((m) => m && retry());
      return null;
    }
    const addon = new mod.ImageAddon(imageAddonOptions(memoryMb));
    term.loadAddon(addon);
    return addon;
  }
  if (current.storageLimit !== memoryMb) current.storageLimit = memoryMb;
  return current;
}
