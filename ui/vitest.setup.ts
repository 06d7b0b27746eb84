// The suites share a loaded machine: a test that waits for the page's state (findBy…, waitFor,
// vi.waitFor) waits as long as a test may take, not the libraries' one second.
import { configure } from "@testing-library/dom";
import { vi } from "vitest";

const STATE_WAIT_MS = 20_000;

configure({ asyncUtilTimeout: STATE_WAIT_MS });

const viWaitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  viWaitFor(callback, typeof options === "number" ? options : { timeout: STATE_WAIT_MS, ...options })) as typeof vi.waitFor;
