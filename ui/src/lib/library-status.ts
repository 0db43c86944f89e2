// What the library's state means to the pages: which indexing phases count as running, the
// progress worth showing, how many files are searchable, and which setup step the library is in.

import type { IndexProgress, IndexStatus, ModelStatus, Settings } from "../core";

export const ACTIVE_PHASES: readonly string[] = ["scanning", "indexing", "paused"];

export type SetupStep = "loading" | "model" | "folders" | "index" | "ready";

export type ProgressByFolder = Readonly<Record<string, IndexProgress>>;

export function isActivePhase(phase: string): boolean {
  return ACTIVE_PHASES.includes(phase);
}

export function currentProgress(progress: ProgressByFolder): IndexProgress | null {
  return Object.values(progress).find((p) => isActivePhase(p.phase)) ?? null;
}

export function someFolderActive(progress: ProgressByFolder): boolean {
  return currentProgress(progress) !== null;
}

export function indexedTotal(index: IndexStatus | null): number {
  if (!index) return 0;
  return Object.values(index.folders).reduce((sum, counts) => sum + counts.indexed, 0);
}

export function setupStep(
  settings: Settings | null,
  model: ModelStatus | null,
  index: IndexStatus | null,
  anyActive: boolean,
): SetupStep {
  if (!settings || !model || !index) return "loading";
  const chosen = model.variants.find((v) => v.variant === model.active);
  if (!chosen?.installed) return "model";
  if (settings.folders.length === 0) return "folders";
  if (indexedTotal(index) > 0 || anyActive) return "ready";
  return "index";
}

export function timeLeft(ms: number | null): string | null {
  if (ms === null) return null;
  const minutes = Math.round(ms / 60_000);
  if (minutes < 1) return "Less than a minute left";
  if (minutes < 60) return `About ${minutes} min left`;
  const hours = Math.floor(minutes / 60);
  const rest = 5 * Math.round((minutes % 60) / 5);
  if (rest === 60) return `About ${hours + 1} h left`;
  if (rest === 0) return `About ${hours} h left`;
  return `About ${hours} h ${rest} min left`;
}
