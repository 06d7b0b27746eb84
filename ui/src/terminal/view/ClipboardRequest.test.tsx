import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const focused: string[] = [];
vi.mock("../widget/registry", async (real) => ({
  ...(await real<typeof import("../widget/registry")>()),
  focusTerminal: (id: string) => void focused.push(id),
}));

import { useClipboardRequests } from "../store/clipboardRequests";
import { ClipboardRequest } from "./ClipboardRequest";

afterEach(cleanup);

it.each(["Ignore", "Copy", "Always allow"])("after %s the terminal has the keyboard again", (button) => {
  focused.length = 0;
  useClipboardRequests.setState({ pending: { s1: "text" } });
  render(<ClipboardRequest sessionId="s1" />);
  fireEvent.click(screen.getByRole("button", { name: button }));
  expect(focused).toEqual(["s1"]);
});
