// A line of the page's own into a terminal: dim for information, red for errors.
export function noticeText(text: string, tone: "info" | "error"): string {
  const sgr = tone === "error" ? "\x1b[31m" : "\x1b[2m";
  return "\r\n" + sgr + "[quenvel] " + text.replace(/\r?\n/g, "\r\n") + "\x1b[0m\r\n";
}
