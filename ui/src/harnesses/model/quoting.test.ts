// @vitest-environment node
import { describe, expect, it } from "vitest";
import { checkCommandIn, quoteArgument, quoteFolder, typedCommandIn } from "./quoting";

describe("folder quoting", () => {
  it.each([
    ["~/projects/app", "~/projects/app"],
    ["~/my app", "~/'my app'"],
    ["/srv/it's", `'/srv/it'\\''s'`],
    ["my app", "'my app'"],
    ["~user/x y", "'~user/x y'"],
    ["/opt/$HOME", "'/opt/$HOME'"],
  ])("%s", (folder, quoted) => {
    expect(quoteFolder(folder)).toBe(quoted);
  });

  it("wraps checks and typed commands for each shell", () => {
    expect(checkCommandIn("posix", "~/my app", "npm test")).toBe("(cd ~/'my app' && npm test)");
    expect(typedCommandIn("posix", "~/my app", "npm test")).toBe("cd ~/'my app' && npm test");
    expect(checkCommandIn("powershell", "C:\\it's", "npm test")).toBe("Push-Location -LiteralPath 'C:\\it''s'; try { npm test } finally { Pop-Location }");
    expect(typedCommandIn("powershell", "C:\\x", "npm test")).toBe("Set-Location -LiteralPath 'C:\\x'; npm test");
  });

  it.each([
    ["plain", "--flag=a,b:c/d@e%f+g~${X}", "--flag=a,b:c/d@e%f+g~${X}"],
    ["a space", "a b", "'a b'"],
    ["a quote", "it's", `'it'\\''s'`],
    ["empty", "", "''"],
  ])("quotes an argument with %s", (_, arg, out) => {
    expect(quoteArgument(arg)).toBe(out);
  });
});
