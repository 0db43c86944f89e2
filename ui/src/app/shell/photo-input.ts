import { isPhotoPath } from "../../lib/hits";
import { fileName } from "../../lib/paths";

export const DROP_TEXT = "Drop a photo to find similar ones";

export type DropOutcome = { path: string; name: string } | { error: string };

/** What a drop does: an image search from the first photo among the paths, else an error. */
export function dropOutcome(paths: readonly string[]): DropOutcome {
  const path = paths.find(isPhotoPath);
  return path === undefined ? { error: `${DROP_TEXT}.` } : { path, name: fileName(path) };
}

/** A paste the frame takes over: it carries files and no plain text (text is left to fields). */
export function isPhotoPaste(data: Pick<DataTransfer, "types" | "files"> | null): boolean {
  if (!data) return false;
  const types = Array.from(data.types);
  if (types.includes("text/plain")) return false;
  return data.files.length > 0 || types.includes("Files");
}

/** The bytes of the first clipboard item that holds a picture, or null when none does. */
export async function readClipboardImage(): Promise<Blob | null> {
  for (const item of await navigator.clipboard.read()) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (type) return item.getType(type);
  }
  return null;
}
