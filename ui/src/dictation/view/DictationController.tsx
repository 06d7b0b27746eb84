// Mounted while voice dictation is switched on: the shortcut, the Enter and Esc keys while a
// recording runs, the window-wide notice and the model download dialog. Going away releases the core's side.
import { useEffect } from "react";
import { registerShortcutHandler } from "../../shell/store/shortcuts";
import { onDictationKeyDown, onDictationKeyUp, onDictationShortcut, releaseDictation } from "../store/dictation";
import { DictationToast } from "./DictationOverlay";
import { ModelDownloadDialog } from "./ModelDownloadDialog";

export function DictationController() {
  useEffect(() => {
    const off = registerShortcutHandler("dictation", () => onDictationShortcut());
    window.addEventListener("keydown", onDictationKeyDown, true);
    window.addEventListener("keyup", onDictationKeyUp, true);
    return () => {
      off();
      window.removeEventListener("keydown", onDictationKeyDown, true);
      window.removeEventListener("keyup", onDictationKeyUp, true);
      releaseDictation();
    };
  }, []);
  return (
    <>
      <DictationToast />
      <ModelDownloadDialog />
    </>
  );
}
