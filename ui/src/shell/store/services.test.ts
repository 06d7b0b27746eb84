// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn, servicesRequest, setServiceEnabled } from "./services";

beforeEach(() => useTerminalStore.setState({ settings: { services: { "not-a-service": true } } }));

describe("switching a service", () => {
  it("stores true, then false, and leaves ids outside the catalogue alone", () => {
    setServiceEnabled("serial-telnet", true);
    expect(useTerminalStore.getState().settings.services).toEqual({ "not-a-service": true, "serial-telnet": true });
    expect(isServiceOn("serial-telnet")).toBe(true);
    setServiceEnabled("serial-telnet", false);
    setServiceEnabled("ai-guard", false);
    expect(useTerminalStore.getState().settings.services).toEqual({ "not-a-service": true, "serial-telnet": false, "ai-guard": false });
    expect(isServiceOn("ai-guard")).toBe(false);
  });
});

describe("the Services page request", () => {
  it("opens with a focus or none and clears the focus when hidden", () => {
    servicesRequest.getState().show("teams");
    expect(servicesRequest.getState()).toMatchObject({ open: true, focus: "teams" });
    servicesRequest.getState().hide();
    expect(servicesRequest.getState()).toMatchObject({ open: false, focus: null });
    servicesRequest.getState().show();
    expect(servicesRequest.getState()).toMatchObject({ open: true, focus: null });
  });
});
