import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { AiGuardrailsSection } from "./AiGuardrailsSection";

const group = () => useTerminalStore.getState().settings.aiGuard as Record<string, unknown>;

beforeEach(() => useTerminalStore.setState({ settings: {} }));
afterEach(cleanup);

describe("AiGuardrailsSection", () => {
  it("shows both switches on while the group is absent, and nothing while the service is off", () => {
    render(<AiGuardrailsSection />);
    expect(screen.getByText("Checks on what is sent to and suggested by AI")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Hide secrets" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("switch", { name: "Confirm risky commands" }).getAttribute("aria-checked")).toBe("true");
    act(() => setServiceEnabled("ai-guard", false));
    expect(document.querySelector("#zuziz-settings-ai-guard")).toBeNull();
  });

  it("stores the lists on leaving the field as trimmed lines, writing the whole group", () => {
    useTerminalStore.setState({ settings: { aiGuard: { customPatterns: [{ label: "x", pattern: "y" }], kept: true } } });
    render(<AiGuardrailsSection />);
    const never = screen.getByLabelText("Never flag") as HTMLTextAreaElement;
    fireEvent.focus(never);
    fireEvent.change(never, { target: { value: "  sudo apt update \n\n   \nls -la  " } });
    expect(group().allowlist).toBeUndefined();
    fireEvent.blur(never);
    expect(group()).toEqual({ kept: true, redactSecrets: true, customPatterns: [{ label: "x", pattern: "y" }], checkCommands: true, allowlist: ["sudo apt update", "ls -la"], denylist: [] });
    expect(never.value).toBe("sudo apt update\nls -la");
    fireEvent.click(screen.getByRole("switch", { name: "Confirm risky commands" }));
    expect(group().checkCommands).toBe(false);
    expect(group().allowlist).toEqual(["sudo apt update", "ls -la"]);
    expect(screen.queryByLabelText("Never flag")).toBeNull();
  });

  it("adds a pattern, refuses a bad one with its message and adds nothing, and removes a row", () => {
    render(<AiGuardrailsSection />);
    const name = screen.getByLabelText("Pattern name");
    const re = screen.getByLabelText("Regular expression");
    const add = screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(re, { target: { value: "(" } });
    fireEvent.click(add);
    expect(screen.getByText(/Invalid regular expression/)).toBeTruthy();
    expect(re.getAttribute("aria-invalid")).toBe("true");
    expect(group()).toBeUndefined();
    fireEvent.change(re, { target: { value: "x*" } });
    fireEvent.click(add);
    expect(screen.getByText("Matches empty text")).toBeTruthy();
    fireEvent.change(name, { target: { value: " Employee ID " } });
    fireEvent.change(re, { target: { value: "  EMP-\\d{5} " } });
    expect(screen.getByText(/matched case-sensitively/)).toBeTruthy();
    fireEvent.click(add);
    expect(group().customPatterns).toEqual([{ label: "Employee ID", pattern: "EMP-\\d{5}" }]);
    expect([(name as HTMLInputElement).value, (re as HTMLInputElement).value]).toEqual(["", ""]);
    fireEvent.change(re, { target: { value: "ID-\\d+" } });
    fireEvent.click(add);
    expect(group().customPatterns).toEqual([{ label: "Employee ID", pattern: "EMP-\\d{5}" }, { label: "custom", pattern: "ID-\\d+" }]);
    fireEvent.click(screen.getByRole("button", { name: "Remove Employee ID" }));
    expect(group().customPatterns).toEqual([{ label: "custom", pattern: "ID-\\d+" }]);
    fireEvent.click(screen.getByRole("switch", { name: "Hide secrets" }));
    expect(screen.queryByText("Extra patterns to hide")).toBeNull();
    expect(group().redactSecrets).toBe(false);
  });
});
