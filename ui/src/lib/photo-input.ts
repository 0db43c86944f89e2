import { isPhotoPath } from "./hits";
import { fileName } from "./paths";

export const DROP_TEXT = "Drop a photo to find similar ones";

export type DropOutcome = { path: string; name: string } | { error: string };

/** What a drop does: an image search from the first photo among the paths, else an error. */
export function dropOutcome(paths: readonly string[]): DropOutcome {
  const path = paths.find(isPhotoPath);
  return path === undefined ? { error: `${DROP_TEXT}.` } : { path, name: fileName(path) };
}

/**
 * Where a pasted picture is read from: the event's own files, which carry no plain text; the
 * clipboard, when the event shows nothing at all (WebKitGTK's paste events list no types and
 * no files, for a picture as for a text); or nowhere, for text and anything else, which is left
 * to the focused field.
 */
export type PhotoPaste = "files" | "clipboard" | null;

export function photoPaste(data: Pick<DataTransfer, "types" | "files"> | null): PhotoPaste {
  if (!data) return null;
  const types = Array.from(data.types);
  if (types.includes("text/plain")) return null;
  if (data.files.length > 0 || types.includes("Files")) return "files";
  return types.length === 0 ? "clipboard" : null;
}

/** The first file of an image type among `files`, or null. */
export function imageFile(files: ArrayLike<File>): File | null {
  return Array.from(files).find((f) => f.type.startsWith("image/")) ?? null;
}

/**
 * The bytes of the first clipboard item that holds a picture, or null when none does, the
 * clipboard holds plain text too (a paste of text with an image attached is the field's) or it
 * cannot be read (most pastes read here are texts, which must not end in an error).
 */
export async function clipboardImage(): Promise<Uint8Array | null> {
  const items = await navigator.clipboard.read().catch(() => []);
  if (items.some((item) => item.types.includes("text/plain"))) return null;
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (type) return bytesOf(await item.getType(type));
  }
  return null;
}

/** A picture's bytes as they are sent to the core, which takes bytes and not a Blob. */
export async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}
