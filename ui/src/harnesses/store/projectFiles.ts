// File access rooted at a folder of a session's host, through the core's file commands: the same
// on the built-in SSH engine, the OpenSSH engine and this computer.
import { invokeCommand, isDesktop } from "../../bridge/bridge";

export const PROJECT_FILES_DESKTOP_ONLY = "Harnesses read and write project files from the Quenvel desktop app only.";

export interface ProjectPathInfo {
  path: string;
  is_directory: boolean;
  size?: number;
  mtime?: number | null;
}

export interface ProjectListing {
  path: string;
  parent: string | null;
  folders: { name: string; path: string }[];
  files: string[];
  // Names whose listing says they are links, whatever they point to.
  links: string[];
}

export type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export class ProjectFiles {
  readonly root: string;

  constructor(
    readonly sessionId: string,
    root: string,
    private readonly invoke: Invoke = invokeCommand,
    desktop: boolean = isDesktop(),
  ) {
    if (!desktop) throw new Error(PROJECT_FILES_DESKTOP_ONLY);
    this.root = root.trim();
  }

  resolve(path: string): string {
    if (path === "") return this.root;
    const base = this.root.replace(/[/\\]+$/, "");
    return base + "/" + path;
  }

  async stat(path: string): Promise<ProjectPathInfo | null> {
    return (await this.invoke<ProjectPathInfo | null>("remote_stat", { sessionId: this.sessionId, path: this.resolve(path) })) ?? null;
  }

  async exists(path: string): Promise<boolean> {
    return (await this.stat(path)) !== null;
  }

  async read(path: string): Promise<string | null> {
    const info = await this.stat(path);
    if (!info || info.is_directory) return null;
    const text = await this.invoke<unknown>("read_remote_file", { sessionId: this.sessionId, filePath: this.resolve(path) });
    return typeof text === "string" ? text : "";
  }

  async mkdir(): Promise<void> {
    await this.invoke("remote_mkdir", { sessionId: this.sessionId, path: this.root });
  }

  async write(path: string, text: string): Promise<void> {
    const cut = path.lastIndexOf("/");
    if (cut > 0) await this.invoke("remote_mkdir", { sessionId: this.sessionId, path: this.resolve(path.slice(0, cut)) });
    await this.invoke("save_remote_file", { sessionId: this.sessionId, filePath: this.resolve(path), content: text });
  }

  async removeFile(path: string): Promise<void> {
    const info = await this.stat(path);
    if (!info) return;
    if (info.is_directory) throw new Error(`${path} is a folder; not deleted`);
    await this.invoke("remote_delete", { sessionId: this.sessionId, path: this.resolve(path) });
  }

  async removeEmptyFolder(path: string): Promise<void> {
    let listing: ProjectListing;
    try {
      listing = await this.list(path);
    } catch {
      return;
    }
    if (listing.files.length || listing.folders.length) return;
    await this.invoke("remote_delete", { sessionId: this.sessionId, path: this.resolve(path) });
  }

  async list(path: string): Promise<ProjectListing> {
    const answer = await this.invoke<Record<string, unknown>>("list_remote_directory", { sessionId: this.sessionId, dirPath: this.resolve(path) });
    const items = Array.isArray(answer?.items) ? (answer.items as Record<string, unknown>[]) : [];
    const folders: ProjectListing["folders"] = [];
    const files: string[] = [];
    const links: string[] = [];
    for (const item of items) {
      const name = typeof item.name === "string" ? item.name : "";
      if (!name) continue;
      if (item.is_directory === true || item.isDirectory === true) folders.push({ name, path: typeof item.path === "string" ? item.path : this.resolve(path ? `${path}/${name}` : name) });
      else files.push(name);
      if (typeof item.permissions === "string" && item.permissions.startsWith("l")) links.push(name);
    }
    return {
      path: typeof answer?.path === "string" ? answer.path : this.resolve(path),
      parent: typeof answer?.parent === "string" ? answer.parent : null,
      folders,
      files,
      links,
    };
  }
}
