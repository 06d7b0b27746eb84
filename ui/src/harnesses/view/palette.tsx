// The harness entries of the command palette, present while the service is on.
import type { ReactNode } from "react";
import { Layers, ListChecks } from "lucide-react";
import type { PaletteEntry } from "../../shell/model/palette";
import { openHarnessPanel, runHarnessChecksFromPalette } from "../store/panel";

export function harnessPaletteEntries(): PaletteEntry<ReactNode, ReactNode>[] {
  return [
    {
      id: "harness-open",
      group: "Tools",
      title: "Stack harnesses",
      keywords: "harness agents rules claude.md agents.md laravel wordpress nextjs stack permissions hooks",
      icon: <Layers />,
      run: () => openHarnessPanel(),
    },
    {
      id: "harness-run-checks",
      group: "Tools",
      title: "Run harness checks",
      keywords: "harness checks tests lint definition of done",
      icon: <ListChecks />,
      run: () => void runHarnessChecksFromPalette(),
    },
  ];
}
