import { PHOTO_EXTENSIONS } from "../../core";

export const DROP_TEXT = "Drop a photo to find similar ones";

function isPhotoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && PHOTO_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

/** The dropped path an image search starts from: the first photo among them. */
export function choosePhotoPath(paths: readonly string[]): string | null {
  return paths.find(isPhotoPath) ?? null;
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
