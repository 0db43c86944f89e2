// The core's state shared by every page of one window: settings, model, runtime, index and
// recovery status, the live indexing and download progress, and the actions that change them.
// Each window runs its own provider over one store; answers are stored as they arrive (the last
// one wins). The hooks read one part of it each, so a component re-renders only when what it
// reads changes; the actions never change.

import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import * as core from "../core";
import type {
  CpuLimit,
  ImageDetail,
  IndexProgress,
  IndexStatus,
  ModelDownloadProgress,
  ModelStatus,
  ModelVariant,
  PeopleVideoDetail,
  RecoveryStatus,
  RuntimeStatus,
  Settings,
  VideoFacesChoice,
} from "../core";
import { guarded, ignoringFailure } from "./guarded";
import {
  isActivePhase,
  setupStep,
  someFolderActive,
  type ProgressByFolder,
  type SetupStep,
} from "../lib/library-status";
import { holdSubscriptions } from "../lib/subscriptions";
import { showError, showSuccess } from "./toaster";

export interface DownloadFailure {
  variant: ModelVariant;
  message: string;
}

interface AppStateValues {
  ready: boolean;
  settings: Settings | null;
  model: ModelStatus | null;
  progress: ModelDownloadProgress | null;
  /** The last model download's failure, kept until the next one starts. */
  downloadFailure: DownloadFailure | null;
  runtime: RuntimeStatus | null;
  modelLoading: boolean;
  index: IndexStatus | null;
  indexProgress: ProgressByFolder;
  libraryRevision: number;
  recovery: RecoveryStatus | null;
}

export interface SettingsActions {
  addFolder: (path: string, people?: boolean) => Promise<boolean>;
  removeFolder: (id: string) => Promise<boolean>;
  setImageDetail: (detail: ImageDetail) => Promise<boolean>;
  setFolderPeople: (id: string, people: boolean, remove: boolean) => Promise<boolean>;
  setFolderVideoFaces: (id: string, choice: VideoFacesChoice, remove: boolean) => Promise<boolean>;
  /** A null variant or detail makes the folder follow the global setting. */
  setFolderModel: (
    id: string,
    variant: ModelVariant | null,
    detail: ImageDetail | null,
  ) => Promise<boolean>;
  setWatchFolders: (enabled: boolean) => Promise<boolean>;
  setKeepInTray: (enabled: boolean) => Promise<boolean>;
  setCpuLimit: (limit: CpuLimit) => Promise<boolean>;
  setPauseOnBattery: (enabled: boolean) => Promise<boolean>;
  setNotifyWhenDone: (enabled: boolean) => Promise<boolean>;
  setReadTextInImages: (enabled: boolean) => Promise<boolean>;
  setPeopleEnabled: (enabled: boolean) => Promise<boolean>;
  setPeopleVideos: (enabled: boolean) => Promise<boolean>;
  setPeopleVideoDetail: (detail: PeopleVideoDetail) => Promise<boolean>;
  /** Null turns the shortcut off. */
  setQuickSearchShortcut: (shortcut: string | null) => Promise<boolean>;
  setUseGpu: (enabled: boolean) => Promise<boolean>;
}

export interface ModelActions {
  setVariant: (variant: ModelVariant) => Promise<boolean>;
  /** Answers the data folder now in use after a move, or null when the move failed. */
  setModelRoot: (root: string | null) => Promise<string | null>;
  downloadModel: (variant: ModelVariant) => Promise<boolean>;
  cancelDownload: () => Promise<boolean>;
  removeModel: (variant: ModelVariant) => Promise<boolean>;
  loadModel: () => Promise<boolean>;
  unloadModel: () => Promise<boolean>;
}

export interface IndexingActions {
  indexFolders: (ids?: string[]) => Promise<boolean>;
  cancelIndexing: (all: boolean) => Promise<boolean>;
  dequeueFolder: (id: string) => Promise<boolean>;
  setIndexingPaused: (paused: boolean) => Promise<boolean>;
}

interface AppStateActions {
  /** Loads settings, model, runtime, index and recovery status again; rejects when one fails. */
  refresh: () => Promise<void>;
  settings: SettingsActions;
  model: ModelActions;
  indexing: IndexingActions;
}

export type SettingsState = { settings: Settings | null } & SettingsActions;
export type ModelState = {
  model: ModelStatus | null;
  runtime: RuntimeStatus | null;
  modelLoading: boolean;
} & ModelActions;
export type IndexingState = { index: IndexStatus | null } & IndexingActions;

export interface ProgressEffect {
  /** A scan begins: the folder's run has started. */
  runStarted: boolean;
  reloadIndex: boolean;
  /** The folder's run is over: the runtime is re-read and the open searches run again. */
  runEnded: boolean;
  error: string | null;
}

// Progress arrives for every file, so the index status is re-read only when a scan starts, at
// every tenth file, and when the folder's run has ended.
export function progressEffect(p: IndexProgress): ProgressEffect {
  if (!isActivePhase(p.phase)) {
    const error = p.phase === "failed" ? p.message || "Indexing stopped." : null;
    return { runStarted: false, reloadIndex: true, runEnded: true, error };
  }
  const runStarted = p.phase === "scanning" && p.done === 0;
  const reloadIndex = runStarted || (p.phase === "indexing" && p.done % 10 === 0);
  return { runStarted, reloadIndex, runEnded: false, error: null };
}

type Change = Partial<AppStateValues> | ((values: AppStateValues) => Partial<AppStateValues>);
type Patch = (change: Change) => void;

const INITIAL: AppStateValues = {
  ready: false,
  settings: null,
  model: null,
  progress: null,
  downloadFailure: null,
  runtime: null,
  modelLoading: false,
  index: null,
  indexProgress: {},
  libraryRevision: 0,
  recovery: null,
};

function makeActions(patch: Patch): AppStateActions {
  // Answers the model status it stored, which names the data folder; null outside the shell.
  const load = async () => {
    if (!core.inShell()) return null;
    const [settings, model, runtime, index, recovery] = await Promise.all([
      core.getSettings(),
      core.modelStatus(),
      core.runtimeStatus(),
      core.indexStatus(),
      core.recoveryStatus(),
    ]);
    patch({ recovery, settings, model, runtime, index });
    return model;
  };
  const refresh = async () => void (await load());
  const guardedRefresh = async () => (await guarded(refresh)).ok;
  const reloadIndex = async () => {
    const index = await ignoringFailure(core.indexStatus);
    if (index) patch({ index });
  };
  const reloadRuntime = async () => {
    const runtime = await ignoringFailure(core.runtimeStatus);
    if (runtime) patch({ runtime });
  };
  const storingSettings = async (call: () => Promise<Settings>) => {
    const result = await guarded(call);
    if (result.ok) patch({ settings: result.value });
    return result.ok;
  };
  const thenRefresh = async (call: () => Promise<unknown>) => {
    const result = await guarded(call);
    await guardedRefresh();
    return result.ok;
  };
  const thenReloadIndex = async (call: () => Promise<unknown>) => {
    const result = await guarded(call);
    await reloadIndex();
    return result.ok;
  };

  const model: ModelActions = {
    setVariant: async (variant) => {
      const ok = await storingSettings(() => core.setModelVariant(variant));
      await guardedRefresh();
      return ok;
    },
    setModelRoot: async (root) => {
      const ok = await storingSettings(() => core.setModelRoot(root));
      const loaded = await guarded(load);
      if (!ok) return null;
      return (loaded.ok ? loaded.value?.root : null) ?? root;
    },
    downloadModel: async (variant) => {
      patch({ downloadFailure: null });
      // Started before the reload so that the reloaded model status shows the download running.
      const download = guarded(() => core.downloadModel(variant));
      await guardedRefresh();
      const result = await download;
      // The toast goes after a few seconds; the section keeps the failure beside its button.
      // A cancel resolves, so it leaves nothing.
      patch({
        progress: null,
        downloadFailure: result.ok ? null : { variant, message: result.message },
      });
      const model = await ignoringFailure(core.modelStatus);
      if (model) {
        patch({ model });
        if (model.variants.some((v) => v.variant === variant && v.installed)) {
          showSuccess("Search model is ready.");
        }
      }
      return result.ok;
    },
    cancelDownload: async () => (await guarded(core.cancelModelDownload)).ok,
    removeModel: (variant) => thenRefresh(() => core.removeModel(variant)),
    loadModel: async () => {
      patch({ modelLoading: true });
      const result = await guarded(core.loadModel);
      if (result.ok) patch({ runtime: result.value });
      patch({ modelLoading: false });
      return result.ok;
    },
    unloadModel: async () => {
      const result = await guarded(core.unloadModel);
      if (result.ok) patch({ runtime: result.value });
      return result.ok;
    },
  };
  const settings: SettingsActions = {
    addFolder: async (path, people) => {
      const ok = await thenRefresh(() => core.addFolder(path, people));
      if (ok) showSuccess("Folder added.");
      return ok;
    },
    removeFolder: (id) => storingSettings(() => core.removeFolder(id)),
    setImageDetail: (detail) => storingSettings(() => core.setImageDetail(detail)),
    setFolderPeople: async (id, people, remove) => {
      const ok = await storingSettings(() => core.setFolderPeople(id, people, remove));
      if (remove) await guardedRefresh();
      return ok;
    },
    setFolderVideoFaces: async (id, choice, remove) => {
      const ok = await storingSettings(() => core.setFolderVideoFaces(id, choice, remove));
      if (remove) await guardedRefresh();
      return ok;
    },
    setFolderModel: (id, variant, detail) =>
      storingSettings(() => core.setFolderModel(id, variant, detail)),
    setWatchFolders: (v) => storingSettings(() => core.setWatchFolders(v)),
    setKeepInTray: (v) => storingSettings(() => core.setKeepInTray(v)),
    setCpuLimit: (v) => storingSettings(() => core.setCpuLimit(v)),
    setPauseOnBattery: (v) => storingSettings(() => core.setPauseOnBattery(v)),
    setNotifyWhenDone: (v) => storingSettings(() => core.setNotifyWhenDone(v)),
    setReadTextInImages: (v) => storingSettings(() => core.setReadTextInImages(v)),
    setPeopleEnabled: (v) => storingSettings(() => core.setPeopleEnabled(v)),
    setPeopleVideos: (v) => storingSettings(() => core.setPeopleVideos(v)),
    setPeopleVideoDetail: (v) => storingSettings(() => core.setPeopleVideoDetail(v)),
    setQuickSearchShortcut: (v) => storingSettings(() => core.setQuickSearchShortcut(v)),
    setUseGpu: async (enabled) => {
      const ok = await storingSettings(() => core.setUseGpu(enabled));
      await reloadRuntime();
      return ok;
    },
  };
  const indexing: IndexingActions = {
    indexFolders: async (ids) => {
      const result = await guarded(() => core.indexFolders(ids));
      if (result.ok) await reloadIndex();
      return result.ok;
    },
    cancelIndexing: async (all) => {
      const result = await guarded(() => core.cancelIndexing(all));
      if (all) await reloadIndex();
      return result.ok;
    },
    dequeueFolder: (id) => thenReloadIndex(() => core.dequeueFolder(id)),
    setIndexingPaused: (paused) =>
      thenReloadIndex(paused ? core.pauseIndexing : core.resumeIndexing),
  };
  return { refresh, settings, model, indexing };
}

// One window's state. Each patch replaces the values record, never a value in it, so a part that
// did not change keeps its identity and its readers are not rendered again.
interface AppStore {
  values: () => AppStateValues;
  subscribe: (listener: () => void) => () => void;
  patch: Patch;
  actions: AppStateActions;
}

const AppStoreContext = createContext<AppStore | null>(null);

function createStore(): AppStore {
  let values = INITIAL;
  const listeners = new Set<() => void>();
  const patch: Patch = (change) => {
    values = { ...values, ...(typeof change === "function" ? change(values) : change) };
    for (const listener of [...listeners]) listener();
  };
  return {
    values: () => values,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    patch,
    actions: makeActions(patch),
  };
}

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [store] = useState(createStore);

  useEffect(() => {
    const { patch, actions } = store;
    const { refresh } = actions;
    let live = true;
    refresh()
      .catch((e: unknown) => showError(core.errorText(e)))
      .finally(() => {
        if (live) patch({ ready: true });
      });
    if (!core.inShell()) {
      return () => {
        live = false;
      };
    }
    const quietly = (call: () => Promise<void>) => void call().catch(() => {});
    // The quick window sees none of the main window's actions (a folder added, a model
    // downloaded), so it loads everything again each time it is shown and where a run starts
    // or ends; the main window's own actions keep it current.
    const catchUp = core.windowLabel() === "quick";
    const reloadIndex = () => quietly(async () => patch({ index: await core.indexStatus() }));
    // The searches key on the revision: raising it sends every open search again.
    const countLibraryChange = () => patch((v) => ({ libraryRevision: v.libraryRevision + 1 }));
    const unsubscribe = holdSubscriptions([
      core.onModelDownloadProgress((progress) => patch({ progress })),
      core.onIndexHold(reloadIndex),
      core.onLibraryChanged(() => {
        countLibraryChange();
        quietly(refresh);
      }),
      core.onIndexProgress((p) => {
        patch((v) => ({ indexProgress: { ...v.indexProgress, [p.folderId]: p } }));
        const effect = progressEffect(p);
        if (effect.error !== null) showError(effect.error);
        // A search sent while the folder was being read may have missed its files.
        if (effect.runEnded) countLibraryChange();
        if (catchUp && (effect.runStarted || effect.runEnded)) {
          quietly(refresh);
        } else {
          if (effect.reloadIndex) reloadIndex();
          if (effect.runEnded) quietly(async () => patch({ runtime: await core.runtimeStatus() }));
        }
      }),
      ...(catchUp ? [core.onQuickSearchShown(() => quietly(refresh))] : []),
    ]);
    return () => {
      live = false;
      unsubscribe();
    };
  }, [store]);

  return <AppStoreContext.Provider value={store}>{children}</AppStoreContext.Provider>;
}

function useAppStore(): AppStore {
  const store = useContext(AppStoreContext);
  if (!store) throw new Error("The app state hooks must be used within AppStateProvider");
  return store;
}

/** What `select` picks from the state: a stored value as it is, or a value computed from them. */
function useSelected<T>(select: (values: AppStateValues) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.values()));
}

/** Whether the first full load has settled, whatever its outcome. */
export function useReady(): boolean {
  return useSelected((v) => v.ready);
}

export function useRecovery(): RecoveryStatus | null {
  return useSelected((v) => v.recovery);
}

export function useRefresh(): AppStateActions["refresh"] {
  return useAppStore().actions.refresh;
}

/** Raised on every "library-changed" and whenever a folder's indexing run ends. */
export function useLibraryRevision(): number {
  return useSelected((v) => v.libraryRevision);
}

export function useSettings(): SettingsState {
  const settings = useSelected((v) => v.settings);
  const actions = useAppStore().actions.settings;
  return useMemo(() => ({ settings, ...actions }), [settings, actions]);
}

/** Whether People is on; off until the settings have loaded. */
export function usePeopleEnabled(): boolean {
  return useSelected((v) => v.settings?.peopleEnabled ?? false);
}

export function useModel(): ModelState {
  const model = useSelected((v) => v.model);
  const runtime = useSelected((v) => v.runtime);
  const modelLoading = useSelected((v) => v.modelLoading);
  const actions = useAppStore().actions.model;
  return useMemo(
    () => ({ model, runtime, modelLoading, ...actions }),
    [model, runtime, modelLoading, actions],
  );
}

/** The last model download's failure and its text, null once another download starts. */
export function useDownloadFailure(): DownloadFailure | null {
  return useSelected((v) => v.downloadFailure);
}

/** The running model download's progress, null when none runs. */
export function useDownloadProgress(): ModelDownloadProgress | null {
  return useSelected((v) => v.progress);
}

/** Whether a search model download runs, which keeps a second download from starting. */
export function useModelDownloadRunning(): boolean {
  const progress = useDownloadProgress();
  const { model } = useModel();
  return progress !== null || (model?.downloading ?? null) !== null;
}

export function useIndexing(): IndexingState {
  const index = useSelected((v) => v.index);
  const actions = useAppStore().actions.indexing;
  return useMemo(() => ({ index, ...actions }), [index, actions]);
}

/** The last progress of each folder's indexing run; it changes with every file read. */
export function useIndexProgress(): ProgressByFolder {
  return useSelected((v) => v.indexProgress);
}

/** Whether searching is possible yet, and if not, which step of the set-up comes next. */
export function useSetupStep(): SetupStep {
  return useSelected((v) =>
    setupStep(v.settings, v.model, v.index, someFolderActive(v.indexProgress)),
  );
}
