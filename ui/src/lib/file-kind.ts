// The look of a file kind in lists and previews: an icon and a text colour class (with its
// dark-theme shade), chosen by kind and, for documents, by extension.

import { File, FileSpreadsheet, FileText, Film, Image, type LucideIcon } from "lucide-react";
import type { SearchHit } from "../core";

export interface FileKindLook {
  icon: LucideIcon;
  className: string;
}

export const KIND_COLORS = {
  image: "text-emerald-600 dark:text-emerald-400",
  video: "text-sky-600 dark:text-sky-400",
  pdf: "text-red-600 dark:text-red-400",
  word: "text-blue-600 dark:text-blue-400",
  text: "text-indigo-600 dark:text-indigo-400",
  sheet: "text-green-600 dark:text-green-400",
  other: "text-muted-foreground",
} as const;

const DOCUMENT_LOOKS: Record<string, FileKindLook> = {
  pdf: { icon: FileText, className: KIND_COLORS.pdf },
  doc: { icon: FileText, className: KIND_COLORS.word },
  docx: { icon: FileText, className: KIND_COLORS.word },
  txt: { icon: FileText, className: KIND_COLORS.text },
  md: { icon: FileText, className: KIND_COLORS.text },
  rtf: { icon: FileText, className: KIND_COLORS.text },
  csv: { icon: FileSpreadsheet, className: KIND_COLORS.sheet },
  xls: { icon: FileSpreadsheet, className: KIND_COLORS.sheet },
  xlsx: { icon: FileSpreadsheet, className: KIND_COLORS.sheet },
};

const OTHER: FileKindLook = { icon: File, className: KIND_COLORS.other };

export function fileKindLook(hit: Pick<SearchHit, "kind" | "name">): FileKindLook {
  if (hit.kind === "image") return { icon: Image, className: KIND_COLORS.image };
  if (hit.kind === "video") return { icon: Film, className: KIND_COLORS.video };
  const dot = hit.name.lastIndexOf(".");
  const extension = dot >= 0 ? hit.name.slice(dot + 1).toLowerCase() : "";
  return DOCUMENT_LOOKS[extension] ?? OTHER;
}
