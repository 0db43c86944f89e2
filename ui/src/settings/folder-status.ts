// What the Library section says of a folder: the model it should be indexed with, the models it
// was indexed with, whether that calls for a re-index, and its one-line status.

import type {
  FolderCounts,
  ImageDetail,
  IndexProgress,
  LibraryFolder,
  ModelVariant,
  PeopleVideoDetail,
  Settings,
  VideoFacesChoice,
} from "../core";
import { notSearchable } from "../lib/issue-reasons";
import { isActivePhase } from "../lib/library-status";
import { FINDING_VIDEO_FACES } from "../components/indexing-status-text";
import {
  DEFAULT,
  IMAGE_DETAILS,
  MODEL_VARIANTS,
  VIDEO_DETAILS,
  labelOf,
} from "../components/settings/options";

export interface EffectiveModel {
  variant: ModelVariant;
  detail: ImageDetail;
}

export const MIXED_MODELS = "Mixed models";
export const SCANNING = "Scanning…";
export const QUEUED = "Queued";
export const FINDING_FACES = "Finding faces";
export const NOT_INDEXED_YET = "Not indexed yet";
export const NO_FILES_INDEXED = "No files indexed";
export const VIDEO_FACES_OFF = "Off";

export function effectiveModel(
  folder: Pick<LibraryFolder, "modelVariant" | "imageDetail">,
  settings: Pick<Settings, "modelVariant" | "imageDetail">,
): EffectiveModel {
  return {
    variant: folder.modelVariant ?? settings.modelVariant,
    detail: folder.imageDetail ?? settings.imageDetail,
  };
}

export function modelLabel(variant: string, detail: string): string {
  return `${labelOf(MODEL_VARIANTS, variant)} · ${labelOf(IMAGE_DETAILS, detail)} detail`;
}

export function folderModelLabel(counts: Partial<FolderCounts> | null | undefined): string | null {
  const models = counts?.models ?? [];
  if (models.length === 0) return null;
  if (models.length > 1) return MIXED_MODELS;
  return modelLabel(models[0].variant, models[0].detail);
}

export function needsReindex(
  counts: Partial<FolderCounts> | null | undefined,
  effective: EffectiveModel,
): boolean {
  return (counts?.models ?? []).some(
    (m) => m.variant !== effective.variant || m.detail !== effective.detail,
  );
}

/** A folder menu's choice as the core takes it: "default" is null, the global setting. */
export function fromDefault<T extends string>(value: T | typeof DEFAULT): T | null {
  return value === DEFAULT ? null : (value as T);
}

/** The video detail a folder's faces-in-videos choice comes to, or null for none. */
export function effectiveVideoFaces(
  choice: VideoFacesChoice,
  settings: Pick<Settings, "peopleVideos" | "peopleVideoDetail">,
): PeopleVideoDetail | null {
  if (choice === "default") return settings.peopleVideos ? settings.peopleVideoDetail : null;
  return choice === "off" ? null : choice;
}

export function videoFacesLabel(detail: PeopleVideoDetail | null): string {
  return detail === null ? VIDEO_FACES_OFF : labelOf(VIDEO_DETAILS, detail);
}

const fileCount = (n: number, locale?: string) =>
  `${n.toLocaleString(locale)} ${n === 1 ? "file" : "files"}`;

export interface StatusLineInput {
  counts: Partial<FolderCounts> | null | undefined;
  /** The folder's last progress, when it has one. */
  progress: Pick<IndexProgress, "phase" | "step" | "done" | "total"> | null | undefined;
  queued: boolean;
  /** The drive label while the folder's drive is not connected, else null. */
  offlineDrive: string | null;
  locale?: string;
}

export function statusLine({ counts, progress, queued, offlineDrive, locale }: StatusLineInput) {
  if (progress && isActivePhase(progress.phase)) {
    if (progress.phase === "scanning") return SCANNING;
    const of = `${progress.done} of ${progress.total}`;
    if (progress.phase === "paused") return `Paused · ${of}`;
    if (progress.step === "faces") return `${FINDING_FACES} ${of}`;
    return progress.step === "videoFaces" ? `${FINDING_VIDEO_FACES} ${of}` : `Indexing ${of}`;
  }
  if (queued) return QUEUED;
  const indexed = counts?.indexed ?? 0;
  if (offlineDrive !== null) {
    const files = indexed > 0 ? ` · ${fileCount(indexed, locale)}` : "";
    return `Disconnected · ${offlineDrive}${files}`;
  }
  const skipped = notSearchable(counts);
  const notSearchableText = `${skipped.toLocaleString(locale)} not searchable`;
  if (indexed === 0) {
    return skipped > 0 ? `${NO_FILES_INDEXED} · ${notSearchableText}` : NOT_INDEXED_YET;
  }
  return skipped > 0
    ? `${fileCount(indexed, locale)} · ${notSearchableText}`
    : fileCount(indexed, locale);
}
