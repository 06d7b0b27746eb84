import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { FilesPanel, sessionLabels, startFolder } from "./FilesPanel";
import type { Session } from "../../../terminal/model/records";

const session = { id: "s1", host: "db.example", username: "ann", currentWorkingDirectory: "." } as Session;

describe("FilesPanel", () => {
  it("outside the desktop shell lists nothing and says why", () => {
    render(<FilesPanel session={session} onClose={() => {}} />);
    screen.getByText("Files need the desktop app");
    screen.getByText("Browse and edit files on this host in the Quenvel desktop app.");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("starts where the pane says, else in the project, else in a known working folder", () => {
    expect([
      startFolder(session, "/given"),
      startFolder({ ...session, projectPath: "/p" }),
      startFolder({ ...session, currentWorkingDirectory: "/cwd" }),
      startFolder(session),
    ]).toEqual(["/given", "/p", "/cwd", ""]);
  });

  it("labels this computer as local, a local shell included", () => {
    expect(sessionLabels(session)).toEqual({ transfer: "db.example", where: "ann@db.example", header: "db.example" });
    expect(sessionLabels({ ...session, host: "localhost", username: "", customName: "Mine" })).toEqual({ transfer: "Mine", where: "this computer", header: "local" });
    expect(sessionLabels({ ...session, host: "localhost", hostId: "local-terminal", username: "local" }).where).toBe("this computer");
    // A user on this computer's address is an SSH server there.
    expect(sessionLabels({ ...session, host: "127.0.0.1" }).where).toBe("ann@127.0.0.1");
    expect(sessionLabels({ ...session, isLocalFolder: true }).where).toBe("this computer");
  });
});
