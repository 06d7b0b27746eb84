// What every settings section shares: the record with its one writer, the section frame, and
// the block that the search's `data-setting-id` points at.
import type { ReactNode } from "react";
import { SectionHeader, SegmentedControl, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Settings } from "../../model/settings";

export function useSettingsRecord(): [Settings, (patch: Partial<Settings>) => void] {
  const settings = useTerminalStore((s) => s.settings);
  const update = useTerminalStore((s) => s.updateSettings);
  return [settings, update];
}

export function SettingsSection({
  id,
  testId,
  title,
  description,
  actions,
  children,
}: {
  id?: string;
  testId?: string;
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section id={id} data-testid={testId} className="flex flex-col gap-4 px-5 py-4">
      <SectionHeader title={title} description={description} actions={actions} />
      {children}
    </section>
  );
}

export function Setting({ id, className, children }: { id: string; className?: string; children?: ReactNode }) {
  return (
    <div data-setting-id={id} className={cn("flex flex-col gap-2", className)}>
      {children}
    </div>
  );
}

// The sections' one kind of choice row: small, full width, one option checked (or none).
export function SettingChoice({
  name,
  items,
  value,
  onChange,
}: {
  name: string;
  items: readonly { value: string; label: string }[];
  value: string | null;
  onChange: (value: string) => void;
}) {
  return (
    <SegmentedControl<string>
      aria-label={name}
      mode="radio"
      size="sm"
      fullWidth
      items={[...items]}
      value={value ?? ""}
      onChange={onChange}
    />
  );
}
