// One wrapper per core command: the command name, its argument keys and its result type live
// here and nowhere else in the pages. Arguments left undefined are not sent. A wrapper tagged
// `@notBuilt` names a command the core does not answer yet; wire.test.ts holds every other
// answer type to the core's recorded answers in tests/wire/, whose unrecorded.json names the few
// commands the core does not record, with the reason.

import { invoke, invokeBytes } from "./bridge";
import type {
  BackupInfo,
  CpuLimit,
  DriveInfo,
  DuplicateGroup,
  DuplicateMode,
  FaceBox,
  FaceInfo,
  FacesStatus,
  FaceTarget,
  FaceTier,
  Filters,
  ImageDetail,
  ImageFace,
  IndexIssues,
  IndexStatus,
  LibraryFolder,
  ModelStatus,
  ModelVariant,
  PeopleVideoDetail,
  PersonSummary,
  RecoveryStatus,
  ReviewItem,
  RuntimeStatus,
  SearchHit,
  SearchRequest,
  Settings,
  StorageUsage,
  VideoFacesChoice,
  VideoPreview,
  VideoSupportStatus,
} from "./types";

const enabledSetter =
  (name: string) =>
  (enabled: boolean): Promise<Settings> =>
    invoke(name, { enabled });

// Start-up state and recovery
export const getSettings = (): Promise<Settings> => invoke("get_settings");
export const recoveryStatus = (): Promise<RecoveryStatus> => invoke("recovery_status");
export const restoreFolders = (): Promise<Settings> => invoke("restore_folders");
export const dismissSettingsNotice = (): Promise<void> => invoke("dismiss_settings_notice");
export const reopenIndex = (): Promise<void> => invoke("reopen_index");
export const rebuildIndex = (): Promise<void> => invoke("rebuild_index");
export const isStoreInstall = (): Promise<boolean> => invoke("is_store_install");

// Library folders and indexing
/** `people` is left out while People is off; the core then takes it as true. */
export const addFolder = (path: string, people?: boolean): Promise<LibraryFolder> =>
  invoke("add_folder", { path, people });
export const removeFolder = (id: string): Promise<Settings> => invoke("remove_folder", { id });
/** A null variant or detail makes the folder follow the global setting. */
export const setFolderModel = (
  id: string,
  variant: ModelVariant | null,
  detail: ImageDetail | null,
): Promise<Settings> => invoke("set_folder_model", { id, variant, detail });
export const setFolderPeople = (id: string, people: boolean, remove: boolean): Promise<Settings> =>
  invoke("set_folder_people", { id, people, remove });
export const setFolderVideoFaces = (
  id: string,
  choice: VideoFacesChoice,
  remove: boolean,
): Promise<Settings> => invoke("set_folder_video_faces", { id, choice, remove });
export const indexStatus = (): Promise<IndexStatus> => invoke("index_status");
/** Without `ids` every library folder is indexed. */
export const indexFolders = (ids?: string[]): Promise<void> => invoke("index_folders", { ids });
export const cancelIndexing = (all?: boolean): Promise<void> => invoke("cancel_indexing", { all });
export const dequeueFolder = (id: string): Promise<void> => invoke("dequeue_folder", { id });
export const pauseIndexing = (): Promise<void> => invoke("pause_indexing");
export const resumeIndexing = (): Promise<void> => invoke("resume_indexing");
export const indexIssues = (query: string, limit = 500): Promise<IndexIssues> =>
  invoke("index_issues", { query, limit });
/** Without `paths` every issue worth trying again is retried. */
export const retryIssues = (paths?: string[]): Promise<void> => invoke("retry_issues", { paths });

// Settings setters
export const setModelVariant = (variant: ModelVariant): Promise<Settings> =>
  invoke("set_model_variant", { variant });
export const setImageDetail = (detail: ImageDetail): Promise<Settings> =>
  invoke("set_image_detail", { detail });
/** A null root moves the data back to the default folder. */
export const setModelRoot = (root: string | null): Promise<Settings> =>
  invoke("set_model_root", { root });
export const setWatchFolders = enabledSetter("set_watch_folders");
export const setKeepInTray = enabledSetter("set_keep_in_tray");
export const setPauseOnBattery = enabledSetter("set_pause_on_battery");
export const setNotifyWhenDone = enabledSetter("set_notify_when_done");
export const setReadTextInImages = enabledSetter("set_read_text_in_images");
export const setPeopleEnabled = enabledSetter("set_people_enabled");
export const setPeopleVideos = enabledSetter("set_people_videos");
export const setUseGpu = enabledSetter("set_use_gpu");
export const setCpuLimit = (limit: CpuLimit): Promise<Settings> =>
  invoke("set_cpu_limit", { limit });
export const setPeopleVideoDetail = (detail: PeopleVideoDetail): Promise<Settings> =>
  invoke("set_people_video_detail", { detail });
/** A null shortcut clears it. */
export const setQuickSearchShortcut = (shortcut: string | null): Promise<Settings> =>
  invoke("set_quick_search_shortcut", { shortcut });

// Models, video support, storage and drives
export const modelStatus = (): Promise<ModelStatus> => invoke("model_status");
export const downloadModel = (variant: ModelVariant): Promise<void> =>
  invoke("download_model", { variant });
export const cancelModelDownload = (): Promise<void> => invoke("cancel_model_download");
export const removeModel = (variant: ModelVariant): Promise<void> =>
  invoke("remove_model", { variant });
export const runtimeStatus = (): Promise<RuntimeStatus> => invoke("runtime_status");
export const loadModel = (): Promise<RuntimeStatus> => invoke("load_model");
export const unloadModel = (): Promise<RuntimeStatus> => invoke("unload_model");
export const videoSupportStatus = (): Promise<VideoSupportStatus> => invoke("video_support_status");
export const downloadVideoSupport = (): Promise<void> => invoke("download_video_support");
export const removeVideoSupport = (): Promise<void> => invoke("remove_video_support");
export const storageUsage = (): Promise<StorageUsage> => invoke("storage_usage");
export const listDrives = (): Promise<DriveInfo[]> => invoke("list_drives");
export const textReadingAvailable = (): Promise<boolean> => invoke("text_reading_available");

// Search and files
export const searchFiles = (
  request: SearchRequest,
  filters: Filters = {},
  limit?: number,
): Promise<SearchHit[]> => invoke("search_files", { request, filters, limit });
export const setFavorite = (ids: number[], favorite: boolean): Promise<void> =>
  invoke("set_favorite", { ids, favorite });
export const openFile = (id: number): Promise<void> => invoke("open_file", { id });
export const revealFile = (id: number): Promise<void> => invoke("reveal_file", { id });
/** Answers the number of files moved to the Trash. */
export const recycleFiles = (ids: number[]): Promise<number> => invoke("recycle_files", { ids });
export const findDuplicates = (mode: DuplicateMode): Promise<DuplicateGroup[]> =>
  invoke("find_duplicates", { mode });
/** Stops the running similar-shot scan, which then fails with SCAN_CANCELED_TEXT. */
export const cancelDuplicates = (): Promise<void> => invoke("cancel_duplicates");
/** A null `timeMs` (no moment) sends no `timeMs` at all: the core then picks the moment. */
export const prepareVideoPreview = (
  id: number,
  timeMs: number | null,
  force: boolean,
  hevc: boolean,
): Promise<VideoPreview | null> =>
  invoke("prepare_video_preview", { id, timeMs: timeMs ?? undefined, force, hevc });
/** Answers the path of the staged copy of the picture. */
export const stagePastedImage = (bytes: Uint8Array | ArrayBuffer): Promise<string> =>
  invokeBytes("stage_pasted_image", bytes);

// Quick window
export const hideQuickSearch = (): Promise<void> => invoke("hide_quick_search");
export const openInMain = (query: string): Promise<void> => invoke("open_in_main", { query });
export const openImageInMain = (path: string): Promise<void> =>
  invoke("open_image_in_main", { path });

// People and faces
export const facesStatus = (): Promise<FacesStatus> => invoke("faces_status");
export const downloadFaceModels = (tier: FaceTier = "compact"): Promise<void> =>
  invoke("download_face_models", { tier });
export const removeFaceModels = (): Promise<void> => invoke("remove_face_models");
export const removeFaceData = (): Promise<void> => invoke("remove_face_data");
export const peopleList = (): Promise<PersonSummary[]> => invoke("people_list");
/** Answers the id of another person already using the name, or null. */
export const renamePerson = (id: number, name: string): Promise<number | null> =>
  invoke("rename_person", { id, name });
/** The first id is the person that remains; answers its id. */
export const mergePeople = (ids: number[]): Promise<number> => invoke("merge_people", { ids });
export const setPersonHidden = (personId: number, hidden: boolean): Promise<void> =>
  invoke("set_person_hidden", { personId, hidden });
export const setCover = (personId: number, faceId: number): Promise<void> =>
  invoke("set_cover", { personId, faceId });
/** Answers the id of the person the face now belongs to. */
export const assignFace = (faceId: number, target: FaceTarget): Promise<number> =>
  invoke("assign_face", { faceId, target });
export const removeFaceFromPerson = (faceId: number): Promise<void> =>
  invoke("remove_face_from_person", { faceId });
/** Without `personId` the queue holds every person's suggestions. */
export const reviewQueue = (personId?: number): Promise<ReviewItem[]> =>
  invoke("review_queue", { personId });
export const answerReview = (faceId: number, personId: number, yes: boolean): Promise<void> =>
  invoke("answer_review", { faceId, personId, yes });
export const facesInFile = (fileId: number): Promise<FaceInfo[]> =>
  invoke("faces_in_file", { fileId });
export const imageFaces = (path: string): Promise<ImageFace[]> => invoke("image_faces", { path });
export const addFace = (fileId: number, rect: FaceBox): Promise<FaceInfo> =>
  invoke("add_face", { fileId, rect });
export const dismissFace = (faceId: number): Promise<void> => invoke("dismiss_face", { faceId });
export const personFaces = (personId: number, limit?: number): Promise<FaceInfo[]> =>
  invoke("person_faces", { personId, limit });

// Backup
export const backupLibrary = (path: string): Promise<void> => invoke("backup_library", { path });
export const inspectBackup = (path: string): Promise<BackupInfo> =>
  invoke("inspect_backup", { path });
export const restoreLibrary = (path: string): Promise<Settings> =>
  invoke("restore_library", { path });
export const cancelBackup = (): Promise<void> => invoke("cancel_backup");
