// One line about the indexing that is running: which folder, how far, how long, how many wait,
// with Pause / Resume and Cancel. Hidden while nothing is being indexed.

import { Pause } from "lucide-react";
import { useIndexProgress, useIndexing, useSettings } from "../state/app-state";
import { percent } from "../lib/format";
import { currentProgress, timeLeft } from "../lib/library-status";
import { fileName } from "../lib/paths";
import { Button } from "./ui/button";
import { ProgressBar } from "./ui/progress-bar";
import { Spinner } from "./ui/spinner";
import {
  CANCEL_INDEXING,
  PAUSE,
  RESUME,
  UNKNOWN_FOLDER_NAME,
  stripText,
} from "./indexing-status-text";

export function IndexingStatusStrip() {
  const { settings } = useSettings();
  const { index, setIndexingPaused, cancelIndexing } = useIndexing();
  const indexProgress = useIndexProgress();
  const progress = currentProgress(indexProgress);
  if (!progress) return null;

  const folder = settings?.folders.find((f) => f.id === progress.folderId);
  const paused = progress.phase === "paused" || (index?.paused ?? null) !== null;
  const userPaused = index?.paused === "user";
  const text = stripText({
    progress,
    folderName: folder ? fileName(folder.path) : UNKNOWN_FOLDER_NAME,
    paused,
    timeLeft: timeLeft(progress.etaMs),
    queuedOthers: index?.queued.filter((id) => id !== progress.folderId).length ?? 0,
  });
  const done = percent(progress.done, progress.total);

  return (
    <div role="status" className="glass flex items-center gap-3 rounded-xl px-4 py-2 text-sm">
      {paused ? (
        <Pause aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
      ) : (
        <Spinner className="shrink-0 text-muted-foreground" />
      )}
      <div className="grid min-w-0 flex-1 gap-1.5">
        <p className="truncate">{text}</p>
        <ProgressBar value={done} thin />
      </div>
      <Button variant="ghost" size="sm" onClick={() => void setIndexingPaused(!userPaused)}>
        {userPaused ? RESUME : PAUSE}
      </Button>
      <Button variant="ghost" size="sm" onClick={() => void cancelIndexing(true)}>
        {CANCEL_INDEXING}
      </Button>
    </div>
  );
}
