// The settings page "Services": every optional feature with its switch, by category. The row
// a search result or another part of the page points at is highlighted, open and centred.
import { useEffect, useRef, useState } from "react";
import { ChevronDown } from "lucide-react";
import { IconButton, SectionHeader, Toggle, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { SERVICE_CATEGORIES, SERVICES, isServiceEnabled, servicesOnCount, type ServiceDef } from "../../model/services";
import { setServiceEnabled } from "../../store/services";

export function ServicesPage({ focus }: { focus?: string | null }) {
  const settings = useTerminalStore((s) => s.settings);
  return (
    <div className="flex flex-col gap-5">
      <SectionHeader title="Services" description={"Optional features, off until you need them · " + servicesOnCount(settings) + " on"} />
      {SERVICE_CATEGORIES.map((category) => (
        <section key={category} className="flex flex-col gap-1" aria-label={category}>
          <SectionHeader size="sm" title={category} />
          {SERVICES.filter((s) => s.category === category).map((s) => (
            // A new focus mounts its row afresh, so it opens and is centred even on a shown page.
            <ServiceRow key={s.id === focus ? s.id + ":focus" : s.id} service={s} on={isServiceEnabled(settings, s.id)} highlighted={s.id === focus} />
          ))}
        </section>
      ))}
    </div>
  );
}

function ServiceRow({ service, on, highlighted }: { service: ServiceDef; on: boolean; highlighted: boolean }) {
  const [expanded, setExpanded] = useState(highlighted);
  const ref = useRef<HTMLDivElement>(null);
  // On mount only: the row is centred once, when it becomes the highlighted one.
  useEffect(() => {
    if (highlighted) ref.current?.scrollIntoView({ block: "center" });
  }, []);
  const listId = "service-features-" + service.id;
  return (
    <div ref={ref} data-setting-id={"service:" + service.id} className={cn("flex flex-col gap-2 px-2 py-2", highlighted && "rounded-md bg-hover")}>
      <div className="flex items-center gap-2">
        <Toggle
          className="min-w-0 flex-1"
          label={service.name}
          description={service.description}
          checked={on}
          onChange={(next) => setServiceEnabled(service.id, next)}
        />
        <IconButton
          size="sm"
          label={(expanded ? "Hide what " : "Show what ") + service.name + " adds"}
          title={expanded ? "Hide details" : "What it adds"}
          icon={<ChevronDown className={cn("transition-transform", expanded && "rotate-180")} />}
          aria-pressed={undefined}
          aria-expanded={expanded}
          aria-controls={expanded ? listId : undefined}
          onClick={() => setExpanded((x) => !x)}
        />
      </div>
      {expanded && (
        <ul id={listId} className="ml-1 flex list-disc flex-col gap-0.5 border-l border-line pl-5 text-xs text-muted">
          {service.features.map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
