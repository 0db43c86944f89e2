import type {
  FolderCounts,
  IndexStatus,
  LibraryFolder,
  ModelStatus,
  RecoveryStatus,
  RuntimeStatus,
  SearchHit,
  Settings,
  VideoSupportStatus,
} from "../src/core";

export const SETTINGS: Settings;
export const MODEL: ModelStatus;
export const INSTALLED_MODEL: ModelStatus;
export const VIDEO_OFF: VideoSupportStatus;
export const HEALTHY: RecoveryStatus;
export function folder(id: string, path: string, changes?: Partial<LibraryFolder>): LibraryFolder;
export function counts(indexed: number, more?: Partial<FolderCounts>): FolderCounts;
export function indexStatus(
  byFolder?: Record<string, number>,
  changes?: Partial<IndexStatus>,
): IndexStatus;
export function fileHit(id: number, name: string, more?: Partial<SearchHit>): SearchHit;
export interface LoadAnswers {
  get_settings: Settings;
  model_status: ModelStatus;
  runtime_status: RuntimeStatus;
  index_status: IndexStatus;
  recovery_status: RecoveryStatus;
  [command: string]: unknown;
}
export function answers(changes?: Partial<LoadAnswers>): LoadAnswers;
