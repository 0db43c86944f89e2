// Something the core downloads on request, as one component sees it: the core's status (null
// before its first answer, outside the window shell and after a failure), the live download
// progress, and the steps every such download takes. The face models and video support each
// have one per component that shows them.

import { useCallback, useEffect, useMemo, useState } from "react";
import * as core from "../core";
import type { Unsubscribe, VideoDownloadProgress, VideoSupportStatus } from "../core";
import { guarded, ignoringFailure, type Guarded } from "./guarded";
import { holdSubscriptions } from "../lib/subscriptions";

export interface Downloadable<S, P> {
  status: S | null;
  progress: P | null;
  refresh: () => Promise<S | null>;
  /**
   * Shows the status as `mark` changes it at once and runs `download` (its failure shown);
   * answers how it ended, with its progress cleared and the status still to be read again.
   */
  run: (mark: (status: S) => S, download: () => Promise<unknown>) => Promise<Guarded<unknown>>;
  cancel: () => Promise<void>;
  /** Runs `call` (its failure shown) and reads the status again. */
  change: (call: () => Promise<unknown>) => Promise<void>;
}

/** `readStatus` and `onProgress` are the core's own functions, the same on every render. */
export function useDownloadable<S, P>(
  readStatus: () => Promise<S>,
  onProgress: (handler: (progress: P) => void) => Promise<Unsubscribe>,
): Downloadable<S, P> {
  const [status, setStatus] = useState<S | null>(null);
  const [progress, setProgress] = useState<P | null>(null);

  const refresh = useCallback(async () => {
    if (!core.inShell()) return null;
    const answer = (await ignoringFailure(readStatus)) ?? null;
    setStatus(answer);
    return answer;
  }, [readStatus]);

  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    void ignoringFailure(readStatus).then((answer) => {
      if (live) setStatus(answer ?? null);
    });
    const unsubscribe = holdSubscriptions([onProgress(setProgress)]);
    return () => {
      live = false;
      unsubscribe();
    };
  }, [readStatus, onProgress]);

  const run = useCallback(async (mark: (status: S) => S, download: () => Promise<unknown>) => {
    setStatus((s) => (s ? mark(s) : s));
    const result = await guarded(download);
    setProgress(null);
    return result;
  }, []);

  const cancel = useCallback(async () => {
    await ignoringFailure(core.cancelModelDownload);
  }, []);

  const change = useCallback(
    async (call: () => Promise<unknown>) => {
      await guarded(call);
      await refresh();
    },
    [refresh],
  );

  return useMemo(
    () => ({ status, progress, refresh, run, cancel, change }),
    [status, progress, refresh, run, cancel, change],
  );
}

/** What the pages that show a download read of it, besides its own actions. */
export type DownloadableView<S, P> = Pick<
  Downloadable<S, P>,
  "status" | "progress" | "refresh" | "cancel"
>;

export interface VideoSupport extends DownloadableView<VideoSupportStatus, VideoDownloadProgress> {
  /** Answers whether video support is ready afterwards. */
  download: () => Promise<boolean>;
  remove: () => Promise<void>;
}

export function useVideoSupport(): VideoSupport {
  const video = useDownloadable(core.videoSupportStatus, core.onVideoDownloadProgress);
  const { status, progress, refresh, run, cancel, change } = video;
  const download = useCallback(async () => {
    await run((s) => ({ ...s, downloading: true }), core.downloadVideoSupport);
    return (await refresh())?.ready ?? false;
  }, [run, refresh]);
  const remove = useCallback(() => change(core.removeVideoSupport), [change]);
  return useMemo(
    () => ({ status, progress, refresh, download, cancel, remove }),
    [status, progress, refresh, download, cancel, remove],
  );
}
