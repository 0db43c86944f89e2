// What the folder menu changes about one library folder, and the question it must ask first:
// turning faces off where some were found, or while some are being looked for, waits for the
// user to say whether those faces stay.

import { useState } from "react";
import type {
  FolderCounts,
  ImageDetail,
  LibraryFolder,
  ModelVariant,
  Settings,
  VideoFacesChoice,
} from "../core";
import type { DEFAULT } from "../components/settings/options";
import { fileName } from "../lib/paths";
import { useSettings } from "../state/app-state";
import { effectiveVideoFaces, fromDefault } from "./folder-status";
import type { PendingStop } from "./StopFacesDialog";

/** The change a stop dialog holds until the user answers it. */
type PendingChange =
  (PendingStop & { what: "people" }) | (PendingStop & { what: "videos"; choice: VideoFacesChoice });

export interface FolderChanges {
  /** The change waiting for the stop dialog's answer, if any. */
  pending: PendingChange | null;
  /** Carries out the pending change, removing the faces found or keeping them. */
  answer: (remove: boolean) => void;
  /** Drops the pending change. */
  close: () => void;
  setModel: (variant: ModelVariant | typeof DEFAULT) => void;
  setDetail: (detail: ImageDetail | typeof DEFAULT) => void;
  setPeople: (people: boolean) => void;
  setVideoFaces: (choice: VideoFacesChoice) => void;
}

export function useFolderChanges(
  folder: LibraryFolder,
  settings: Settings,
  /** What the folder holds, when the index status has it. */
  counts: FolderCounts | undefined,
  /** Whether a faces pass runs in the folder now: faces may be found that are not counted yet. */
  findingFaces: boolean,
): FolderChanges {
  const { setFolderModel, setFolderPeople, setFolderVideoFaces } = useSettings();
  const [pending, setPending] = useState<PendingChange | null>(null);
  const folderName = fileName(folder.path);
  const faces = (counts?.faces ?? 0) + (counts?.videoFaces ?? 0);
  const videoFaces = counts?.videoFaces ?? 0;
  const facesFound = (count: number) => count > 0 || findingFaces;

  return {
    pending,
    answer: (remove) => {
      if (pending?.what === "people") void setFolderPeople(folder.id, false, remove);
      else if (pending?.what === "videos")
        void setFolderVideoFaces(folder.id, pending.choice, remove);
    },
    close: () => setPending(null),
    setModel: (variant) => void setFolderModel(folder.id, fromDefault(variant), folder.imageDetail),
    setDetail: (detail) => void setFolderModel(folder.id, folder.modelVariant, fromDefault(detail)),
    setPeople: (people) => {
      if (!people && facesFound(faces)) setPending({ what: "people", folderName });
      else void setFolderPeople(folder.id, people, false);
    },
    setVideoFaces: (choice) => {
      const current = effectiveVideoFaces(folder.peopleVideos, settings);
      const stops = current !== null && effectiveVideoFaces(choice, settings) === null;
      if (stops && facesFound(videoFaces)) setPending({ what: "videos", folderName, choice });
      else void setFolderVideoFaces(folder.id, choice, false);
    },
  };
}
