// The choices a search offers (scopes, date ranges, sort orders) with their labels, and the
// fixed values around query pictures and the quick window.

import type { FileKind } from "../core";

export { PHOTO_EXTENSIONS } from "../core";

export type Scope = "all" | "images" | "videos" | "documents";
export type DateRange = "any" | "day" | "week" | "month" | "year";
export type SortOrder = "relevance" | "newest" | "name" | "largest";
export type PeopleMode = "all" | "any";

export const SCOPES: readonly { value: Scope; label: string; kind: FileKind | null }[] = [
  { value: "all", label: "All", kind: null },
  { value: "images", label: "Images", kind: "image" },
  { value: "videos", label: "Videos", kind: "video" },
  { value: "documents", label: "Documents", kind: "document" },
];

export const DATE_RANGES: readonly { value: DateRange; label: string; days: number | null }[] = [
  { value: "any", label: "Any time", days: null },
  { value: "day", label: "Past 24 hours", days: 1 },
  { value: "week", label: "Past week", days: 7 },
  { value: "month", label: "Past month", days: 30 },
  { value: "year", label: "Past year", days: 365 },
];

export const SORT_ORDERS: readonly { value: SortOrder; label: string }[] = [
  { value: "relevance", label: "Most relevant" },
  { value: "newest", label: "Newest" },
  { value: "name", label: "Name" },
  { value: "largest", label: "Largest" },
];

export const PASTED_IMAGE_NAME = "pasted image";
export const QUICK_RESULT_LIMIT = 8;
