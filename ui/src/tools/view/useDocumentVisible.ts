import { useEffect, useState } from "react";

const shown = () => typeof document === "undefined" || document.visibilityState !== "hidden";

// Whether the document is visible, followed through visibility changes.
export function useDocumentVisible(): boolean {
  const [visible, setVisible] = useState(shown);
  useEffect(() => {
    const follow = () => setVisible(shown());
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  return visible;
}
