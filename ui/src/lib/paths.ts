// Path pieces the pages show; both separators, "/" and "\", are understood.

export function fileName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const last = trimmed.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}
