// The JSON records the core sends to the pages and the argument records the pages send, with the
// core's own camelCase keys. Absent values arrive as null; keys marked optional are left out by
// the core when they do not apply.

export type ModelVariant = "compact" | "balanced" | "precise";
export type ImageDetail = "standard" | "high";
export type CpuLimit = "light" | "balanced" | "full";
export type PeopleVideoDetail = "faster" | "balanced" | "detailed";
export type VideoFacesChoice = "default" | "off" | "faster" | "balanced" | "detailed";
export type FaceTier = "compact";
export type DuplicateMode = "exact" | "similar";
export type FileKind = "image" | "document" | "video";
export type FolderPickerTitle = "Add folder" | "Choose storage location";

export interface VolumeRef {
  serial: number;
  label: string;
  relative: string;
}

export interface LibraryFolder {
  id: string;
  path: string;
  /** Whole seconds since the Unix epoch. */
  addedAt: number;
  modelVariant: ModelVariant | null;
  imageDetail: ImageDetail | null;
  volume: VolumeRef | null;
  people: boolean;
  peopleVideos: VideoFacesChoice;
}

export interface Settings {
  modelRoot: string | null;
  modelVariant: ModelVariant;
  imageDetail: ImageDetail;
  folders: LibraryFolder[];
  watchFolders: boolean;
  quickSearchShortcut: string | null;
  keepInTray: boolean;
  useGpu: boolean;
  cpuLimit: CpuLimit;
  pauseOnBattery: boolean;
  notifyWhenDone: boolean;
  readTextInImages: boolean;
  peopleEnabled: boolean;
  faceTier: FaceTier;
  peopleVideos: boolean;
  peopleVideoDetail: PeopleVideoDetail;
}

export interface RecoveryStatus {
  index: "damaged" | "unavailable" | null;
  settings: "restored" | "reset" | null;
  restorableFolders: string[];
  /** Whether a system tray shows Lumetra's icon, so that closing the main window can hide it. */
  trayShown: boolean;
}

export interface FolderModelCount {
  variant: string;
  detail: string;
  files: number;
}

export interface FolderCounts {
  indexed: number;
  failed: number;
  skipped: number;
  lastIndexedAt: number | null;
  models: FolderModelCount[];
  faces: number;
  videoFaces: number;
}

export interface IndexStatus {
  active: string | null;
  queued: string[];
  offline: string[];
  paused: "user" | null;
  folders: Record<string, FolderCounts>;
}

export type IndexPhase = "scanning" | "indexing" | "done" | "canceled" | "failed" | "paused";
export type IndexStep = "files" | "faces" | "videoFaces";

export interface IndexProgress {
  folderId: string;
  phase: IndexPhase;
  done: number;
  total: number;
  message: string | null;
  etaMs: number | null;
  step: IndexStep;
}

export type IssueProblem =
  | "unreadable"
  | "locked"
  | "protected"
  | "model"
  | "empty"
  | "unsupported"
  | "needsVideoSupport"
  | "needsPdfSupport"
  | "inaccessible"
  | "unreadableName"
  | "noVideo";

export interface IndexIssue {
  fileId: number | null;
  folderId: string;
  path: string;
  name: string;
  problem: IssueProblem;
  attemptedAt: number;
}

export interface IndexIssues {
  total: number;
  issues: IndexIssue[];
}

export interface VariantStatus {
  variant: ModelVariant;
  sizeBytes: number;
  downloadedBytes: number;
  installed: boolean;
}

export interface ModelStatus {
  active: ModelVariant;
  root: string;
  isDefaultRoot: boolean;
  availableBytes: number | null;
  downloading: ModelVariant | null;
  variants: VariantStatus[];
}

export type Device = "gpu" | "cpu";

export interface RuntimeStatus {
  loaded: ModelVariant | null;
  devices: { text: Device; vision: Device } | null;
  /** Whether a graphics card can be used on this computer at all, loaded or not. */
  gpuAvailable: boolean;
  /** Whether the computer has a battery, which "Pause on battery" needs to mean anything. */
  batteryPresent: boolean;
}

export interface VideoSupportStatus {
  supported: boolean;
  ready: boolean;
  installed: boolean;
  downloading: boolean;
  downloadBytes: number;
  downloadedBytes: number;
}

export interface StorageUsage {
  modelsBytes: number;
  videoBytes: number;
  facesBytes: number;
  indexBytes: number;
}

export interface DriveInfo {
  name: string;
  mountPoint: string;
  totalBytes: number;
  availableBytes: number;
  removable: boolean;
  /** The user's home folder, on the drive that holds it; null on the others. */
  homeFolder: string | null;
}

export type SearchRequest =
  | { type: "text"; query: string }
  | { type: "similar"; id: number; faceId?: number }
  /** `face` is the position of the chosen face in the list `image_faces` answered. */
  | { type: "image"; path: string; face?: number }
  | { type: "favorites" }
  | { type: "person"; id: number };

export interface Filters {
  folders?: string[];
  /** Milliseconds since the Unix epoch. */
  modifiedAfter?: number;
  modifiedBefore?: number;
  favoritesOnly?: boolean;
  personIds?: number[];
  peopleMode?: "all" | "any";
}

/** A face picture: "" for none, an inline "data:" address, or a file path. */
export type FaceCrop = string;

export interface FileRecord {
  id: number;
  folderId: string;
  path: string;
  name: string;
  kind: FileKind;
  size: number;
  modified: number;
  width: number | null;
  height: number | null;
  thumb: string | null;
  durationMs: number | null;
}

export interface SearchHit extends FileRecord {
  score: number | null;
  page: number | null;
  snippet: string | null;
  timeMs: number | null;
  available: boolean;
  volumeLabel: string | null;
  favorite: boolean;
  reason?: "person";
  faceId?: number;
  personName?: string;
  faceCrop?: FaceCrop;
  moments?: number[];
}

export interface VideoPreview {
  path: string;
  startMs: number;
  clip: boolean;
}

export interface DuplicateGroup {
  files: FileRecord[];
  copies: boolean;
  reclaimable: number;
}

export interface PersonSummary {
  id: number;
  name: string | null;
  coverFaceId: number | null;
  cover: FaceCrop | null;
  hidden: boolean;
  photoCount: number;
  videoCount: number;
  reviewCount: number;
}

export interface FaceInfo {
  faceId: number;
  fileId: number;
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
  personId: number | null;
  personName: string | null;
  crop: FaceCrop;
}

export interface ReviewItem {
  faceId: number;
  personId: number;
  personName: string | null;
  score: number | null;
  fileId: number;
  crop: FaceCrop;
}

export interface ImageFace {
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
  crop: FaceCrop;
}

export type FaceTarget = { type: "person"; id: number } | { type: "new" };

/** [x, y, w, h] as fractions of the picture. */
export type FaceBox = [number, number, number, number];

export interface FaceTierStatus {
  tier: FaceTier;
  sizeBytes: number;
  downloadedBytes: number;
  installed: boolean;
  resumable: boolean;
  /** How many of the tier's files are complete, of `totalFiles`. */
  readyFiles: number;
  totalFiles: number;
}

export interface FacesStatus {
  enabled: boolean;
  tier: FaceTier;
  downloading: FaceTier | null;
  tiers: FaceTierStatus[];
  facesFound: number;
  photosScanned: number;
  videosScanned: number;
  modelsBytes: number;
  dataBytes: number;
}

export interface BackupInfo {
  /** Milliseconds since the Unix epoch. */
  createdAt: number;
  files: number;
  folders: string[];
  bytes: number;
}

export interface BackupProgress {
  stage: "backup" | "restore";
  done: number;
  total: number;
}

/** How far the similar-shot scan is: the pairs compared so far of those it compares. */
export interface DuplicatesProgress {
  done: number;
  total: number;
}

export interface ModelDownloadProgress {
  variant: ModelVariant;
  downloadedBytes: number;
  totalBytes: number;
}

export interface FaceDownloadProgress {
  tier: FaceTier;
  downloadedBytes: number;
  totalBytes: number;
}

export interface VideoDownloadProgress {
  downloadedBytes: number;
  totalBytes: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  /** Present on "enter" and "drop"; empty otherwise. */
  paths: string[];
}

export type Unsubscribe = () => void;
