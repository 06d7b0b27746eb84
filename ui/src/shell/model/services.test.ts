import { describe, expect, it } from "vitest";
import { SERVICE_CATEGORIES, SERVICES, isServiceEnabled, serviceById, servicesOnCount, withServiceSet } from "./services";
import type { Settings } from "./settings";

describe("the services catalogue", () => {
  it("holds 21 services with unique ids, known categories and AI guardrails alone on at first", () => {
    expect(SERVICES).toHaveLength(21);
    expect(new Set(SERVICES.map((s) => s.id)).size).toBe(21);
    for (const s of SERVICES) expect(SERVICE_CATEGORIES).toContain(s.category);
    expect(SERVICES.filter((s) => s.defaultEnabled).map((s) => s.id)).toEqual(["ai-guard"]);
    // Categories come in display order, each in one run.
    const runs = SERVICES.map((s) => s.category).filter((c, i, all) => i === 0 || all[i - 1] !== c);
    expect(runs).toEqual([...SERVICE_CATEGORIES]);
  });

  it("finds a service by id and nothing for another id", () => {
    expect(serviceById("serial-telnet")?.name).toBe("Serial and Telnet");
    expect(serviceById("agent-hub")?.features[1]).toBe('"Needs you" alerts with badges and desktop notifications');
    expect(serviceById("nope")).toBeUndefined();
  });
});

describe("whether a service is on", () => {
  const cases: [string, Settings | null | undefined, string, boolean][] = [
    ["no settings, default off", undefined, "teams", false],
    ["no settings, default on", null, "ai-guard", true],
    ["no map", {}, "ai-guard", true],
    ["a missing id takes the default", { services: { teams: true } }, "ai-guard", true],
    ["a stored false beats the default", { services: { "ai-guard": false } }, "ai-guard", false],
    ["a stored true", { services: { teams: true } }, "teams", true],
    ["a stored null counts as missing", { services: { "ai-guard": null, teams: null } as never }, "ai-guard", true],
    ["a stored null of a default-off service", { services: { teams: null } as never }, "teams", false],
    ["a non-boolean counts by its truth", { services: { teams: "yes" } as never }, "teams", true],
    ["a falsy non-boolean", { services: { "ai-guard": 0 } as never }, "ai-guard", false],
    ["an unknown id is off even when stored true", { services: { ai: true } }, "ai", false],
    ["a map that is not a map", { services: "all" as never }, "teams", false],
  ];
  it.each(cases)("%s", (_name, settings, id, want) => expect(isServiceEnabled(settings, id)).toBe(want));

  it("counts the services on, ignoring unknown ids", () => {
    expect(servicesOnCount({})).toBe(1);
    expect(servicesOnCount({ services: { teams: true, "not-a-service": true } })).toBe(2);
    expect(servicesOnCount({ services: { "ai-guard": false } })).toBe(0);
  });

  it("sets one key of a copy and leaves the others, known or not", () => {
    const settings: Settings = { services: { teams: true, "not-a-service": true } };
    const next = withServiceSet(settings, "ai-guard", false);
    expect(next).toEqual({ teams: true, "not-a-service": true, "ai-guard": false });
    expect(settings.services).toEqual({ teams: true, "not-a-service": true });
    expect(withServiceSet({}, "teams", true)).toEqual({ teams: true });
    expect(withServiceSet({ services: "all" as never }, "teams", true)).toEqual({ teams: true });
  });
});
