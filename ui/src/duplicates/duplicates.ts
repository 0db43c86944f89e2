// The duplicates page's rules over the groups the core found: which files start out chosen for
// removal, how many bytes the choice frees and a photo's details line.

import type { DuplicateGroup, DuplicateMode, FileRecord } from "../core";
import { formatBytes } from "../lib/format";

/**
 * Of exact copies, every file of every group but the first, which is the copy to keep. Similar
 * shots are only alike, so none is chosen until the user picks it.
 */
export function defaultChoice(groups: readonly DuplicateGroup[], mode: DuplicateMode): Set<number> {
  const chosen = new Set<number>();
  if (mode === "similar") return chosen;
  for (const group of groups) {
    for (const file of group.files.slice(1)) chosen.add(file.id);
  }
  return chosen;
}

/** The sum of `size` over every file of every group whose id is chosen. */
export function chosenBytes(
  groups: readonly DuplicateGroup[],
  chosen: ReadonlySet<number>,
): number {
  let bytes = 0;
  for (const group of groups) {
    for (const file of group.files) if (chosen.has(file.id)) bytes += file.size;
  }
  return bytes;
}

/** "4032 × 3024 · 2.1 MB": the dimensions when both are known, then the size. */
export function fileDetails(file: Pick<FileRecord, "width" | "height" | "size">): string {
  const parts: string[] = [];
  if (file.width && file.height) parts.push(`${file.width} × ${file.height}`);
  parts.push(formatBytes(file.size));
  return parts.join(" · ");
}
