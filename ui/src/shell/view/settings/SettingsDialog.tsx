// The settings dialog: the page list at the left, the shown page's sections at the right.
import { useMemo, type ComponentType, type ReactNode } from "react";
import { vaultSettingsSections } from "../../../vault/view/VaultSettings";
import {
  Accessibility,
  Blocks,
  Keyboard,
  Network,
  Palette,
  RefreshCw,
  RotateCcw,
  ShieldCheck,
  Sparkles,
  SquareTerminal,
} from "lucide-react";
import { Button, Dialog, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { isServiceEnabled } from "../../model/services";
import { RESET_TO_DEFAULTS } from "../../model/generalSettings";
import { listedSettingsPages, shownSettingsPage, type SettingsPage, type SettingsPageId } from "../../model/settingsPages";
import { closeSettings, settingsNav } from "../../store/settingsNav";
import { SshLinkSettings } from "../SshLinkSettings";
import { InterfaceAppearanceSection, InterfacePreview } from "./AppearanceSections";
import { TabsAndPanesSection, TerminalStartCloseSection } from "./TerminalSections";
import { LoggingSettingsSection } from "../../../logs/view/LoggingSettings";
import { HighlightsSettingsSection } from "../../../terminal/highlights/view/HighlightsSettings";
import { TerminalIoSettingsSection } from "../../../terminal/transfers/view/TerminalIoSettings";
import { TerminalAppearanceSection } from "./TerminalLook";
import { TerminalProfilesSection } from "./TerminalProfiles";
import { TerminalBehaviourSection } from "./TerminalBehaviour";
import { SessionToolsSection } from "../../../tools/view/SessionToolsSettings";
import { SmartInputSettingsSection } from "../../../smartinput/view/SmartInputSettings";
import { ConnectionSection, TunnelAndPersistenceSections } from "./ConnectionSections";
import { AccessibilitySection } from "./AccessibilitySection";
import { ShortcutSettings } from "./ShortcutSettings";
import { ServicesPage } from "./ServicesPage";
import { SettingsSearch } from "./SettingsSearch";
import { UpdateSettingsSection } from "./UpdateSettings";
import { DictationSettingsSection } from "../../../dictation/view/DictationSettings";
import { AgentHubSettingsSection } from "../../../agents/view/AgentHubSettings";
import { useServiceEnabled } from "../../store/services";

const PAGE_ICONS: Record<SettingsPageId, ComponentType<{ className?: string }>> = {
  appearance: Palette,
  terminal: SquareTerminal,
  connections: Network,
  shortcuts: Keyboard,
  security: ShieldCheck,
  ai: Sparkles,
  accessibility: Accessibility,
  services: Blocks,
  updates: RefreshCw,
};

function PageSections({ page }: { page: SettingsPageId }): ReactNode {
  switch (page) {
    case "appearance":
      return (
        <>
          <InterfaceAppearanceSection />
          <TerminalAppearanceSection />
          <InterfacePreview />
          <TerminalProfilesSection />
        </>
      );
    case "terminal":
      return (
        <>
          <TerminalStartCloseSection />
          <TabsAndPanesSection />
          <TerminalBehaviourSection />
          <SessionToolsSection />
          <HighlightsSettingsSection />
          <TerminalIoSettingsSection />
          <LoggingSettingsSection />
        </>
      );
    case "connections":
      return (
        <>
          <ConnectionSection />
          <TunnelAndPersistenceSections />
          <div data-setting-id="ssh-links" className="px-5 py-4">
            <SshLinkSettings />
          </div>
        </>
      );
    case "shortcuts":
      return <ShortcutSettings />;
    case "accessibility":
      return <AccessibilitySection />;
    case "services":
      return <ServicesSection />;
    case "security":
      return vaultSettingsSections();
    case "updates":
      return <UpdateSettingsSection />;
    case "ai":
      return <AiSections />;
    default:
      return null;
  }
}

function AiSections() {
  const dictation = useServiceEnabled("voice-dictation");
  const agentHub = useServiceEnabled("agent-hub");
  return (
    <>
      <SmartInputSettingsSection />
      {dictation && <DictationSettingsSection />}
      {agentHub && <AgentHubSettingsSection />}
    </>
  );
}

function ServicesSection() {
  const focus = settingsNav((s) => s.servicesFocus);
  return (
    <div className="px-5 py-4">
      <ServicesPage focus={focus} />
    </div>
  );
}

function PageList({ pages, shown }: { pages: SettingsPage[]; shown: SettingsPageId }) {
  const setPage = settingsNav((s) => s.setPage);
  return (
    <nav aria-label="Settings pages" className="no-scrollbar flex gap-0.5 overflow-x-auto sm:flex-col sm:overflow-visible">
      {pages.map((p) => {
        const Icon = PAGE_ICONS[p.id];
        const current = p.id === shown;
        return (
          <button
            key={p.id}
            type="button"
            aria-current={current ? "page" : undefined}
            onClick={() => setPage(p.id)}
            className={cn(
              "flex h-8 shrink-0 items-center gap-2 rounded-md px-2.5 text-left text-sm transition-colors",
              current ? "bg-selected text-fg" : "text-muted hover:bg-hover hover:text-fg",
            )}
          >
            <Icon className="size-4 shrink-0" aria-hidden="true" />
            <span className="truncate">{p.label}</span>
          </button>
        );
      })}
    </nav>
  );
}

export function SettingsDialog() {
  const open = useTerminalStore((s) => s.isSettingsOpen);
  const settings = useTerminalStore((s) => s.settings);
  const wanted = settingsNav((s) => s.page);
  const pages = useMemo(() => listedSettingsPages((id) => isServiceEnabled(settings, id)), [settings]);
  const page = shownSettingsPage(wanted, pages);
  return (
    <Dialog
      open={open}
      onClose={closeSettings}
      title="Settings"
      size="xl"
      className="h-[min(85vh,760px)]"
      bodyClassName="flex min-h-0 flex-1 flex-col overflow-hidden p-0 sm:flex-row"
      footerStart={
        <Button size="sm" variant="ghost" icon={<RotateCcw />} onClick={() => useTerminalStore.getState().updateSettings(RESET_TO_DEFAULTS)}>
          Reset to defaults
        </Button>
      }
      footer={
        <Button variant="primary" onClick={closeSettings}>
          Done
        </Button>
      }
    >
      <div className="flex shrink-0 flex-col border-b border-line p-2 sm:w-56 sm:border-b-0 sm:border-r">
        <SettingsSearch pages={pages}>
          <PageList pages={pages} shown={page} />
        </SettingsSearch>
      </div>
      <div key={page} data-settings-content="" className="min-h-0 flex-1 divide-y divide-line overflow-y-auto">
        <PageSections page={page} />
      </div>
    </Dialog>
  );
}
