// Opening a file with its default application and showing it in the file manager; a failure
// becomes the error toast.

import { useMemo } from "react";
import * as core from "../core";
import { guarded } from "./guarded";

export interface FileActions {
  open: (fileId: number) => Promise<boolean>;
  reveal: (fileId: number) => Promise<boolean>;
}

export function useFileActions(): FileActions {
  return useMemo(
    () => ({
      open: async (id) => (await guarded(() => core.openFile(id))).ok,
      reveal: async (id) => (await guarded(() => core.revealFile(id))).ok,
    }),
    [],
  );
}
