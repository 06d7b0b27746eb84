// Carries out requests for the Services page from anywhere in the page. Renders nothing.
import { useEffect } from "react";
import { servicesRequest } from "../../store/services";
import { openServicesPage } from "../../store/settingsNav";

export function ServicesOpener(): null {
  const open = servicesRequest((s) => s.open);
  useEffect(() => {
    if (!open) return;
    const { focus, hide } = servicesRequest.getState();
    openServicesPage(focus);
    hide();
  }, [open]);
  return null;
}
