import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./kit/styles.css";
import { AppErrorBoundary } from "./shell/AppErrorBoundary";
import { AppRoot } from "./shell/AppRoot";
import { replaceWindowAlert } from "./shell/dialogs";
import { registerGlobalHandlers } from "./shell/globalHandlers";

declare global {
  interface Window {
    __QUENVEL_WEB_PREVIEW__?: unknown;
  }
}

replaceWindowAlert();

const preview = window.__QUENVEL_WEB_PREVIEW__;
if (preview) {
  // The web preview's toolbar view: only the toolbar, loaded on demand.
  void import("./preview/toolbar").then((m) => m.mountPreviewToolbar(preview));
} else {
  registerGlobalHandlers();
  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <AppErrorBoundary>
          <AppRoot />
        </AppErrorBoundary>
      </StrictMode>,
    );
  }
}
