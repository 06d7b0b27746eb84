// Which session's connection security view is open: the sign-in chip opens it, the view's
// Close button (or the dialog's close) clears it.
import { create } from "zustand";

interface SecurityDialogState {
  securitySessionId: string | null;
  openSecurity: (sessionId: string) => void;
  close: (which: "security") => void;
}

export const useSecurityDialog = create<SecurityDialogState>((set) => ({
  securitySessionId: null,
  openSecurity: (sessionId) => set({ securitySessionId: sessionId }),
  close: (which) => {
    if (which === "security") set({ securitySessionId: null });
  },
}));
