// What the result lists say about a hit (kind label, meta line, moment) and how they count,
// narrow and order hits. Sorting never reorders hits whose keys are equal.

import type { SearchHit } from "../core";
import { formatBytes, formatDuration } from "./format";
import { PHOTO_EXTENSIONS, SCOPES, type Scope, type SortOrder } from "./search-options";

type Kinded = Pick<SearchHit, "kind" | "name">;

export function kindLabel(hit: Kinded): string {
  if (hit.kind === "image") return "Image";
  if (hit.kind === "video") return "Video";
  return hit.name.toLowerCase().endsWith(".pdf") ? "PDF" : "Document";
}

export function metaLine(hit: Kinded & Pick<SearchHit, "page" | "durationMs" | "size">): string {
  const parts = [kindLabel(hit)];
  if (hit.page !== null) parts.push(`Page ${hit.page}`);
  if (hit.durationMs !== null) parts.push(formatDuration(hit.durationMs));
  parts.push(formatBytes(hit.size));
  return parts.join(" · ");
}

export function momentLabel(hit: Pick<SearchHit, "kind" | "timeMs">): string | null {
  return hit.kind === "video" && hit.timeMs !== null ? formatDuration(hit.timeMs) : null;
}

export function countsByScope(hits: readonly Pick<SearchHit, "kind">[]): Record<Scope, number> {
  const counts: Record<Scope, number> = { all: hits.length, images: 0, videos: 0, documents: 0 };
  for (const { value, kind } of SCOPES) {
    if (kind !== null) counts[value] = hits.filter((h) => h.kind === kind).length;
  }
  return counts;
}

export function filterByScope<H extends Pick<SearchHit, "kind">>(
  hits: readonly H[],
  scope: Scope,
): H[] {
  const kind = SCOPES.find((s) => s.value === scope)?.kind ?? null;
  return kind === null ? [...hits] : hits.filter((h) => h.kind === kind);
}

type Sortable = Pick<SearchHit, "name" | "modified" | "size">;

export function sortHits<H extends Sortable>(
  hits: readonly H[],
  order: SortOrder,
  locale?: string,
): H[] {
  const sorted = [...hits];
  if (order === "name") {
    const collator = new Intl.Collator(locale, { numeric: true });
    sorted.sort((a, b) => collator.compare(a.name, b.name));
  } else if (order === "newest") {
    sorted.sort((a, b) => b.modified - a.modified);
  } else if (order === "largest") {
    sorted.sort((a, b) => b.size - a.size);
  }
  return sorted;
}

export function isPhotoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && PHOTO_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}
