// Why a file is not in search: each reason's label and description, whether its file type is
// one the library can read, and whether trying it again can help. The settings page counts the
// same files per folder.

import type { FolderCounts, IndexIssue, IssueProblem } from "../core";

export interface Reason {
  label: string;
  description: string;
  supported: boolean;
  retry: boolean;
}

export const REASONS: Readonly<Record<IssueProblem, Reason>> = {
  unreadable: {
    label: "Can't be read",
    description:
      "The file may be damaged or saved in a variant of its format that isn't supported.",
    supported: true,
    retry: true,
  },
  locked: {
    label: "In use",
    description: "Another app had the file open. It's tried again on the next update.",
    supported: true,
    retry: true,
  },
  protected: {
    label: "Password-protected",
    description: "Remove the password to include this PDF in search.",
    supported: true,
    retry: true,
  },
  model: {
    label: "Couldn't be analyzed",
    description: "Something went wrong while reading it. It's tried again on the next update.",
    supported: true,
    retry: true,
  },
  empty: {
    label: "Nothing to search",
    description: "No text or pictures were found in this file.",
    supported: true,
    retry: true,
  },
  unsupported: {
    label: "Not supported yet",
    description: "Files of this type can't be searched yet.",
    supported: false,
    retry: false,
  },
  needsVideoSupport: {
    label: "Needs video support",
    description: "Turn on video support in Settings to search videos.",
    supported: true,
    retry: false,
  },
  needsPdfSupport: {
    label: "Needs PDF support",
    description: "Reinstall Lumetra to search PDFs.",
    supported: true,
    retry: false,
  },
  inaccessible: {
    label: "Folder can't be opened",
    description: "Check that you have access to this folder, then try again.",
    supported: true,
    retry: true,
  },
  // The type is fine; trying again reads the same name, so only renaming helps.
  unreadableName: {
    label: "Name can't be read",
    description: "This file's name can't be read. Rename it to index it.",
    supported: true,
    retry: false,
  },
  noVideo: {
    label: "No video",
    description: "This file has no video to show.",
    supported: true,
    retry: false,
  },
};

export const FOLDER_FORMAT = "Folder";
export const NO_EXTENSION_FORMAT = "File";
export const SUPPORTED = "Supported";
export const NOT_SUPPORTED = "Not supported";

export function canRetry(issue: Pick<IndexIssue, "problem">): boolean {
  return REASONS[issue.problem].retry;
}

/** The files of a folder that are not in search: those that failed and those skipped. */
export function notSearchable(counts: Partial<FolderCounts> | null | undefined): number {
  return (counts?.failed ?? 0) + (counts?.skipped ?? 0);
}

// A leading dot starts a hidden file's name, not an extension.
function extension(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toUpperCase();
}

export function issueFormat(issue: Pick<IndexIssue, "problem" | "name">): string {
  const kind =
    issue.problem === "inaccessible"
      ? FOLDER_FORMAT
      : (extension(issue.name) ?? NO_EXTENSION_FORMAT);
  return `${kind} · ${REASONS[issue.problem].supported ? SUPPORTED : NOT_SUPPORTED}`;
}
