// Path pieces the pages show; both separators, "/" and "\", are understood.

export const EXTERNAL_DRIVE = "External drive";

const TRAILING = /[/\\]+$/;
const SEPARATOR = /[/\\]/;
const DRIVE_LETTER = /^[A-Za-z]:$/;

export function fileName(path: string): string {
  const last = path.replace(TRAILING, "").split(SEPARATOR).pop() ?? "";
  return last === "" ? path : last;
}

export function parentFolder(path: string): string {
  const trimmed = path.replace(TRAILING, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return cut > 0 ? trimmed.slice(0, cut) : path;
}

/** The last two folders a file sits in, such as "2023 / trip". */
export function fileLocation(path: string): string {
  const parts = parentFolder(path)
    .split(SEPARATOR)
    .filter((part) => part !== "" && !DRIVE_LETTER.test(part));
  return parts.length === 0 ? path : parts.slice(-2).join(" / ");
}

export function joinPath(base: string, ...parts: string[]): string {
  const separator = base.includes("\\") ? "\\" : "/";
  return [base.replace(TRAILING, ""), ...parts].join(separator);
}

export function driveLabel(label: string | null | undefined): string {
  return label?.trim() || EXTERNAL_DRIVE;
}
