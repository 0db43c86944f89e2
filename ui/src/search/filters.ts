// Turns the search page's choices into the core's Filters record, and the folder filter's
// selection rules: null stands for every library folder.

import type { Filters, LibraryFolder } from "../core";
import { fileName } from "../lib/paths";
import { DATE_RANGES, type DateRange, type PeopleMode } from "../lib/search-options";

export const ALL_FOLDERS = "All folders";
export const ONE_FOLDER = "1 folder";

const DAY_MS = 86_400_000;

export function buildFilters(
  dateRange: DateRange,
  folders: readonly string[] | null,
  personIds: readonly number[],
  peopleMode: PeopleMode = "all",
  now: number = Date.now(),
): Filters {
  const filters: Filters = {};
  const days = DATE_RANGES.find((r) => r.value === dateRange)?.days ?? null;
  if (days !== null) filters.modifiedAfter = now - DAY_MS * days;
  if (folders !== null) filters.folders = [...folders];
  if (personIds.length > 0) {
    filters.personIds = [...personIds];
    filters.peopleMode = peopleMode;
  }
  return filters;
}

export function toggleFolder(
  selection: readonly string[] | null,
  id: string,
  allIds: readonly string[],
): string[] | null {
  const start = selection ?? allIds;
  const next = start.includes(id) ? start.filter((s) => s !== id) : [...start, id];
  if (next.length === 0 || allIds.every((a) => next.includes(a))) return null;
  return next;
}

export function foldersLabel(
  folders: readonly Pick<LibraryFolder, "id" | "path">[],
  selection: readonly string[] | null,
): string {
  if (selection === null) return ALL_FOLDERS;
  if (selection.length === 1) {
    const folder = folders.find((f) => f.id === selection[0]);
    return folder ? fileName(folder.path) : ONE_FOLDER;
  }
  return `${selection.length} folders`;
}
