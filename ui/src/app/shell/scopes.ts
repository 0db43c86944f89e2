import type { FileKind, SearchHit } from "../../core";
import type { Scope } from "../../search/search";

export const SCOPES: readonly { value: Scope; label: string; kind: FileKind | null }[] = [
  { value: "all", label: "All", kind: null },
  { value: "images", label: "Images", kind: "image" },
  { value: "videos", label: "Videos", kind: "video" },
  { value: "documents", label: "Documents", kind: "document" },
];

export function countsByScope(hits: readonly Pick<SearchHit, "kind">[]): Record<Scope, number> {
  const counts: Record<Scope, number> = { all: hits.length, images: 0, videos: 0, documents: 0 };
  for (const { value, kind } of SCOPES) {
    if (kind !== null) counts[value] = hits.filter((h) => h.kind === kind).length;
  }
  return counts;
}
