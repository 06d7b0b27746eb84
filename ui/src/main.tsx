import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./kit/styles.css";
import { AppErrorBoundary } from "./shell/view/AppErrorBoundary";
import { AppRoot } from "./shell/view/AppRoot";
import { replaceWindowAlert } from "./shell/store/dialogs";
import { registerGlobalHandlers } from "./shell/store/globalHandlers";
import { installAccessibilityHooks } from "./shell/store/accessibilityHooks";
import { installForwardListeners } from "./forwards/store/forwardsStore";
import { installAutoLogging } from "./logs/store/logging";
import { installTerminalPane } from "./terminal/view/install";
import { installCopilot } from "./copilot/store/start";
import { installSmartInput } from "./smartinput/store/install";
import { installAgentHub } from "./agents/store/hub";
import { installAgentAlerts } from "./agents/alerts/store/alerts";
import { installDashboard } from "./agents/hub/store/dashboard";
import { installAgentWorkflows } from "./agents/workflows/store/service";
import { installStructuredMode } from "./agents/acp/store/acpStore";

declare global {
  interface Window {
    __QUENVEL_WEB_PREVIEW__?: unknown;
  }
}

replaceWindowAlert();

const preview = window.__QUENVEL_WEB_PREVIEW__;
if (preview) {
  // The web preview's toolbar view: only the toolbar, loaded on demand.
  void import("./preview/view/toolbar").then((m) => m.mountPreviewToolbar(preview));
} else {
  registerGlobalHandlers();
  installAccessibilityHooks();
  installForwardListeners();
  installAutoLogging();
  installTerminalPane();
  installCopilot();
  installSmartInput();
  installAgentHub();
  installAgentAlerts();
  installDashboard();
  installAgentWorkflows();
  installStructuredMode();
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
