// The face models' state for one component: the core's status (null before its first answer,
// outside the window shell and after a failure), the live download progress, and the actions.
// The gate and the People settings each hold their own.

import { useCallback, useMemo, useState } from "react";
import * as core from "../core";
import type { FaceDownloadProgress, FacesStatus, FaceTier } from "../core";
import { useDownloadable, type DownloadableView } from "../state/use-downloadable";

export interface FacesStatusState extends DownloadableView<FacesStatus, FaceDownloadProgress> {
  /** The last download's failure text, kept after its toast until the next download starts. */
  failure: string | null;
  /** Answers whether the tier is installed afterwards. */
  download: (tier: FaceTier) => Promise<boolean>;
  removeModels: () => Promise<void>;
  removeData: () => Promise<void>;
}

export function useFacesStatus(): FacesStatusState {
  const faces = useDownloadable(core.facesStatus, core.onFaceDownloadProgress);
  const { status, progress, refresh, run, cancel, change } = faces;
  const [failure, setFailure] = useState<string | null>(null);

  const download = useCallback(
    async (tier: FaceTier) => {
      setFailure(null);
      // A cancel resolves, so it leaves no failure.
      const result = await run(
        (s) => ({ ...s, downloading: tier }),
        () => core.downloadFaceModels(tier),
      );
      setFailure(result.ok ? null : result.message);
      const after = await refresh();
      return after?.tiers.some((t) => t.tier === tier && t.installed) ?? false;
    },
    [run, refresh],
  );
  const removeModels = useCallback(() => change(core.removeFaceModels), [change]);
  const removeData = useCallback(() => change(core.removeFaceData), [change]);

  return useMemo(
    () => ({ status, progress, failure, refresh, download, cancel, removeModels, removeData }),
    [status, progress, failure, refresh, download, cancel, removeModels, removeData],
  );
}
