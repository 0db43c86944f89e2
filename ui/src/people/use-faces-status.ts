// The face models' state for one component: the core's status (null before its first answer,
// outside the window shell and after a failure), the live download progress, and the actions.
// The gate and the People settings each hold their own.

import { useCallback, useEffect, useMemo, useState } from "react";
import * as core from "../core";
import type { FaceDownloadProgress, FacesStatus, FaceTier } from "../core";
import { guarded, ignoringFailure } from "../lib/guarded";
import { holdSubscriptions } from "../lib/subscriptions";

export interface FacesStatusState {
  status: FacesStatus | null;
  progress: FaceDownloadProgress | null;
  /** The last download's failure text, kept after its toast until the next download starts. */
  failure: string | null;
  refresh: () => Promise<FacesStatus | null>;
  /** Answers whether the tier is installed afterwards. */
  download: (tier: FaceTier) => Promise<boolean>;
  cancel: () => Promise<void>;
  removeModels: () => Promise<void>;
  removeData: () => Promise<void>;
}

export function useFacesStatus(): FacesStatusState {
  const [status, setStatus] = useState<FacesStatus | null>(null);
  const [progress, setProgress] = useState<FaceDownloadProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!core.inShell()) return null;
    const answer = (await ignoringFailure(core.facesStatus)) ?? null;
    setStatus(answer);
    return answer;
  }, []);

  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    void ignoringFailure(core.facesStatus).then((answer) => {
      if (live) setStatus(answer ?? null);
    });
    const unsubscribe = holdSubscriptions([core.onFaceDownloadProgress(setProgress)]);
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  const download = useCallback(
    async (tier: FaceTier) => {
      setStatus((s) => (s ? { ...s, downloading: tier } : s));
      setFailure(null);
      // A cancel resolves, so it leaves no failure.
      const result = await guarded(() => core.downloadFaceModels(tier));
      setFailure(result.ok ? null : result.message);
      setProgress(null);
      const after = await refresh();
      return after?.tiers.some((t) => t.tier === tier && t.installed) ?? false;
    },
    [refresh],
  );

  const cancel = useCallback(async () => {
    await ignoringFailure(core.cancelModelDownload);
  }, []);

  const removeModels = useCallback(async () => {
    await guarded(core.removeFaceModels);
    await refresh();
  }, [refresh]);

  const removeData = useCallback(async () => {
    await guarded(core.removeFaceData);
    await refresh();
  }, [refresh]);

  return useMemo(
    () => ({ status, progress, failure, refresh, download, cancel, removeModels, removeData }),
    [status, progress, failure, refresh, download, cancel, removeModels, removeData],
  );
}
