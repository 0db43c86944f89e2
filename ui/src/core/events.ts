// One subscription per core event. Each resolves to the function that removes the handler; the
// last three events reach only the window the core sent them to.

import { listen } from "./bridge";
import type {
  BackupProgress,
  DuplicatesProgress,
  FaceDownloadProgress,
  IndexProgress,
  ModelDownloadProgress,
  Unsubscribe,
  VideoDownloadProgress,
} from "./types";

type Subscribe<T> = (handler: (payload: T) => void) => Promise<Unsubscribe>;

const subscription =
  <T>(event: string): Subscribe<T> =>
  (handler) =>
    listen<T>(event, handler);

const signal =
  (event: string): Subscribe<void> =>
  (handler) =>
    listen<unknown>(event, () => handler());

export const onIndexProgress = subscription<IndexProgress>("index-progress");
export const onIndexHold = signal("index-hold");
export const onLibraryChanged = signal("library-changed");
export const onPeopleChanged = signal("people-changed");
export const onModelDownloadProgress =
  subscription<ModelDownloadProgress>("model-download-progress");
export const onFaceDownloadProgress = subscription<FaceDownloadProgress>("face-download-progress");
export const onVideoDownloadProgress =
  subscription<VideoDownloadProgress>("video-download-progress");
export const onBackupProgress = subscription<BackupProgress>("backup-progress");
export const onDuplicatesProgress = subscription<DuplicatesProgress>("duplicates-progress");
/** The query to search for in the main window. */
export const onOpenSearch = subscription<string>("open-search");
/** The path of a picture to search by in the main window. */
export const onOpenImageSearch = subscription<string>("open-image-search");
export const onQuickSearchShown = signal("quick-search-shown");
