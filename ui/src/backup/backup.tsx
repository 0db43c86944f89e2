// The backup and restore flow of the main window: file dialogs, the restore confirmation,
// progress from the core and cancelling. One provider serves both the settings page and the
// library recovery screen, so a running operation is seen from both. A restored library
// replaces the old one: `onLibraryReplaced` is told before the window's state is read again.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import * as core from "../core";
import type { BackupInfo, BackupProgress } from "../core";
import { useRefresh } from "../state/app-state";
import { showError, showSuccess } from "../state/toaster";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { holdSubscriptions } from "../lib/subscriptions";
import { backupSummary } from "./backup-text";

export type BackupOperation = "backup" | "restore";

export interface LibraryBackupState {
  running: BackupOperation | null;
  progress: BackupProgress | null;
  backup: () => Promise<void>;
  chooseRestore: () => Promise<void>;
  cancel: () => void;
}

interface PendingRestore {
  path: string;
  info: BackupInfo;
}

const BackupContext = createContext<LibraryBackupState | null>(null);

export function BackupProvider({
  onLibraryReplaced,
  children,
}: {
  onLibraryReplaced: () => void;
  children: ReactNode;
}) {
  const refresh = useRefresh();
  const [running, setRunning] = useState<BackupOperation | null>(null);
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [pending, setPending] = useState<PendingRestore | null>(null);
  const cancelled = useRef(false);

  useEffect(() => {
    if (!core.inShell()) return;
    return holdSubscriptions([core.onBackupProgress(setProgress)]);
  }, []);

  const run = useCallback(async (operation: BackupOperation, call: () => Promise<unknown>) => {
    cancelled.current = false;
    setProgress(null);
    setRunning(operation);
    try {
      await call();
      return true;
    } catch (e) {
      // A cancelled operation ends with an error that the user asked for.
      if (!cancelled.current) showError(core.errorText(e));
      return false;
    } finally {
      setRunning(null);
      setProgress(null);
    }
  }, []);

  const backup = useCallback(async () => {
    const path = await core.pickBackupTarget();
    if (path === null) return;
    if (await run("backup", () => core.backupLibrary(path))) showSuccess("Library backed up.");
  }, [run]);

  const chooseRestore = useCallback(async () => {
    const path = await core.pickBackupToRestore();
    if (path === null) return;
    try {
      setPending({ path, info: await core.inspectBackup(path) });
    } catch (e) {
      showError(core.errorText(e));
    }
  }, []);

  const restore = useCallback(async () => {
    if (!pending) return;
    const { path } = pending;
    setPending(null);
    if (!(await run("restore", () => core.restoreLibrary(path)))) return;
    onLibraryReplaced();
    await refresh().catch(() => {});
    showSuccess("Library restored. Lumetra is checking your folders for new files.");
  }, [pending, run, onLibraryReplaced, refresh]);

  const cancel = useCallback(() => {
    cancelled.current = true;
    core.cancelBackup().catch(() => {});
  }, []);

  const state = useMemo<LibraryBackupState>(
    () => ({ running, progress, backup, chooseRestore, cancel }),
    [running, progress, backup, chooseRestore, cancel],
  );
  return (
    <BackupContext.Provider value={state}>
      {children}
      <ConfirmDialog
        open={pending !== null}
        onOpenChange={(open) => {
          if (!open) setPending(null);
        }}
        title="Restore this backup?"
        text={
          <>
            {pending && (
              <strong className="block font-medium">{backupSummary(pending.info)}</strong>
            )}
            It replaces your current library. Your files aren't changed.
          </>
        }
        action="Restore"
        destructive={false}
        onAction={() => void restore()}
      />
    </BackupContext.Provider>
  );
}

export function useLibraryBackup(): LibraryBackupState {
  const state = useContext(BackupContext);
  if (!state) throw new Error("useLibraryBackup must be used inside BackupProvider");
  return state;
}
