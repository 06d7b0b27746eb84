// Whether a session printed something in the last moments: set by each chunk, cleared after a
// quiet spell.
import { useEffect, useState } from "react";
import { addOutputListener } from "../output/channel";

export const RECENT_OUTPUT_MS = 1_400;

export function useRecentOutput(sessionId: string): boolean {
  const [recent, setRecent] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = addOutputListener(sessionId, () => {
      if (timer) clearTimeout(timer);
      else setRecent(true);
      timer = setTimeout(() => {
        timer = null;
        setRecent(false);
      }, RECENT_OUTPUT_MS);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [sessionId]);
  return recent;
}
