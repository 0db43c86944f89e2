import type { SearchHit } from "../core";
import type { LibraryFolder } from "../core";
import { fileName } from "../lib/paths";
import type { DateRange } from "./search";

export const DATE_RANGES: readonly { value: DateRange; label: string }[] = [
  { value: "any", label: "Any time" },
  { value: "day", label: "Past 24 hours" },
  { value: "week", label: "Past week" },
  { value: "month", label: "Past month" },
  { value: "year", label: "Past year" },
];
export type SortKey = "relevance" | "newest" | "name" | "largest";
export const SORTS: readonly { value: SortKey; label: string }[] = [
  { value: "relevance", label: "Most relevant" },
  { value: "newest", label: "Newest" },
  { value: "name", label: "Name" },
  { value: "largest", label: "Largest" },
];
export function sortHits(hits: readonly SearchHit[], sort: SortKey): SearchHit[] {
  const list = [...hits];
  if (sort === "name") list.sort((a, b) => a.name.localeCompare(b.name));
  if (sort === "newest") list.sort((a, b) => b.modified - a.modified);
  if (sort === "largest") list.sort((a, b) => b.size - a.size);
  return list;
}
export function filterByScope(hits: readonly SearchHit[], scope: string): SearchHit[] {
  const kind = { images: "image", videos: "video", documents: "document" }[scope];
  return kind ? hits.filter((h) => h.kind === kind) : [...hits];
}
export function metaLine(hit: SearchHit): string {
  return [hit.kind, hit.size].join(" · ");
}
export function toggleFolder(
  selection: readonly string[] | null,
  id: string,
  all: readonly string[],
): string[] | null {
  const base = selection ?? all;
  const next = base.includes(id) ? base.filter((x) => x !== id) : [...base, id];
  return next.length === 0 || all.every((x) => next.includes(x)) ? null : next;
}
export function foldersLabel(
  folders: readonly LibraryFolder[],
  selection: readonly string[] | null,
) {
  if (selection === null) return "All folders";
  if (selection.length === 1) {
    const f = folders.find((x) => x.id === selection[0]);
    return f ? fileName(f.path) : "1 folder";
  }
  return `${selection.length} folders`;
}
export function FaceAvatar({
  crop,
  name,
  className,
}: {
  crop: string | null;
  name: string | null;
  className?: string;
}) {
  return (
    <span
      className={
        "grid place-items-center overflow-hidden rounded-full bg-muted " + (className ?? "")
      }
    >
      {crop ? (
        <img alt="" src={crop} className="size-full object-cover" />
      ) : (
        (name ?? "?").slice(0, 1)
      )}
    </span>
  );
}
