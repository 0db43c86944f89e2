// The words of the indexing status strip.

import type { IndexProgress } from "../core";

export const UNKNOWN_FOLDER_NAME = "library";
export const PAUSE = "Pause";
export const RESUME = "Resume";
export const CANCEL_INDEXING = "Cancel";
export const FINDING_VIDEO_FACES = "Finding faces in videos";

export interface StripLine {
  progress: Pick<IndexProgress, "phase" | "step" | "done" | "total">;
  folderName: string;
  paused: boolean;
  timeLeft: string | null;
  queuedOthers: number;
}

export function stripText({ progress, folderName, paused, timeLeft, queuedOthers }: StripLine) {
  const counts = `${progress.done} of ${progress.total}`;
  const parts: string[] = [];
  if (progress.phase === "scanning") parts.push(`Scanning ${folderName}`);
  else if (paused) parts.push("Paused", folderName, counts);
  else if (progress.step === "faces") parts.push(`Finding faces in ${folderName}`, counts);
  else if (progress.step === "videoFaces") parts.push(FINDING_VIDEO_FACES, folderName, counts);
  else parts.push(`Indexing ${folderName}`, counts);
  if (!paused && timeLeft !== null) parts.push(timeLeft);
  if (queuedOthers > 0) parts.push(`${queuedOthers} more queued`);
  return parts.join(" · ");
}
