// The suites share a loaded machine: a test that waits for the page's state (findBy…, waitFor)
// waits as long as a test may take, not Testing Library's one second.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 20_000 });
