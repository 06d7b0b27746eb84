// A sample terminal drawn in a look: a few lines of typical output in its colours, the
// sixteen colours as swatches and the cursor.
import type { CSSProperties, ReactNode } from "react";
import { COLOR_LABELS, terminalColourKeys, type ColorKey } from "../../../terminal/model/themes";
import { lookWithProfile } from "../../../terminal/widget/sessionOptions";
import type { TerminalOptions } from "../../../terminal/widget/registry";
import { AccentBanner } from "../../../terminal/view/AccentBanner";
import { cn } from "../../../kit/ui";
import { useSettingsRecord } from "./common";

const ANSI: readonly ColorKey[] = terminalColourKeys.slice(5);

export function TerminalPreview({ look: given, accent, banner }: { look?: TerminalOptions; accent?: string; banner?: string }) {
  const [settings] = useSettingsRecord();
  const look = given ?? lookWithProfile(settings, undefined, 0);
  const c = look.theme as Record<ColorKey, string>;
  const bold = look.fontWeightBold;
  const part = (text: string, colour?: ColorKey, isBold = false, extra?: CSSProperties): ReactNode => (
    <span style={{ color: colour ? c[colour] : undefined, fontWeight: isBold ? bold : undefined, ...extra }}>{text}</span>
  );
  const prompt = (
    <>
      {part("dev@web-01", "green", true)}:{part("~/app", "blue", true)}${" "}
    </>
  );
  const cursorStyle = look.cursorStyle ?? "bar";
  const cursor: CSSProperties =
    cursorStyle === "block"
      ? { background: c.cursor, color: c.cursorAccent }
      : { boxShadow: cursorStyle === "underline" ? "inset 0 -2px 0 " + c.cursor : "inset 2px 0 0 " + c.cursor };
  const outline = "1px solid " + c.foreground.slice(0, 7) + "22";
  return (
    <div
      data-testid="terminal-preview"
      data-cursor-style={cursorStyle}
      data-cursor-blink={String(look.cursorBlink ?? true)}
      className="overflow-hidden rounded-md border border-line"
      style={{
        background: c.background,
        color: c.foreground,
        fontFamily: look.fontFamily,
        fontSize: look.fontSize + "px",
        lineHeight: look.lineHeight,
        fontWeight: "normal",
        letterSpacing: look.letterSpacing ? look.letterSpacing + "px" : undefined,
      }}
    >
      {(accent || banner) && <AccentBanner accent={accent} banner={banner} />}
      <div className="whitespace-pre px-3 py-2">
        <div>
          {prompt}git status --short
        </div>
        <div>
          {part(" M", "red")} src/server.ts {part("A ", "green")} deploy.sh {part("# 2 changes", "brightBlack")}
        </div>
        <div>
          {prompt}systemctl status nginx
        </div>
        <div>
          {part("●", "brightGreen", true)} nginx.service - {part("active (running)", "green")} since{" "}
          {part("Sun 15:40:02", undefined, false, { background: c.selectionBackground })}
        </div>
        <div>
          {part("warn", "yellow")} {part("worker[214]", "magenta")} cache at {part("81%", "cyan")} {part("error", "brightRed", true)} upstream timed out
        </div>
        <div className="flex py-0.5">
          {ANSI.map((k) => (
            <span key={k} title={COLOR_LABELS[k]} style={{ background: c[k], height: "1em", width: "2ch", outline }} />
          ))}
        </div>
        <div>
          {prompt}
          <span data-testid="terminal-preview-cursor" className={cn(look.cursorBlink && "terminal-preview-cursor-blink")} style={cursor}>
            {" "}
          </span>
        </div>
      </div>
    </div>
  );
}
