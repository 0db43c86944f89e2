// The video support state of one component: the core's status (null before its first answer,
// outside the window shell and after a failure), the live download progress, and the actions.

import { useCallback, useEffect, useMemo, useState } from "react";
import * as core from "../core";
import type { VideoDownloadProgress, VideoSupportStatus } from "../core";
import { guarded, ignoringFailure } from "../lib/guarded";
import { holdSubscriptions } from "../lib/subscriptions";

export interface VideoSupport {
  status: VideoSupportStatus | null;
  progress: VideoDownloadProgress | null;
  refresh: () => Promise<VideoSupportStatus | null>;
  /** Answers whether video support is ready afterwards. */
  download: () => Promise<boolean>;
  cancel: () => Promise<void>;
  remove: () => Promise<void>;
}

export function useVideoSupport(): VideoSupport {
  const [status, setStatus] = useState<VideoSupportStatus | null>(null);
  const [progress, setProgress] = useState<VideoDownloadProgress | null>(null);

  const refresh = useCallback(async () => {
    if (!core.inShell()) return null;
    const answer = (await ignoringFailure(core.videoSupportStatus)) ?? null;
    setStatus(answer);
    return answer;
  }, []);

  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    void ignoringFailure(core.videoSupportStatus).then((answer) => {
      if (live) setStatus(answer ?? null);
    });
    const unsubscribe = holdSubscriptions([core.onVideoDownloadProgress(setProgress)]);
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  const download = useCallback(async () => {
    setStatus((s) => (s ? { ...s, downloading: true } : s));
    await guarded(core.downloadVideoSupport);
    setProgress(null);
    return (await refresh())?.ready ?? false;
  }, [refresh]);

  const cancel = useCallback(async () => {
    await ignoringFailure(core.cancelModelDownload);
  }, []);

  const remove = useCallback(async () => {
    await guarded(core.removeVideoSupport);
    await refresh();
  }, [refresh]);

  return useMemo(
    () => ({ status, progress, refresh, download, cancel, remove }),
    [status, progress, refresh, download, cancel, remove],
  );
}
