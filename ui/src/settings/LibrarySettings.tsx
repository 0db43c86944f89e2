// The library section: each folder with its indexing state and its actions (index, cancel,
// settings, show in the file manager, remove), adding folders, and automatic updates.

import { Folder, Trash } from "lucide-react";
import { Link } from "react-router";
import * as core from "../core";
import type { IndexProgress, LibraryFolder, ModelStatus, Settings } from "../core";
import { AddFolderDialog } from "../components/AddFolderDialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui/button";
import { currentProgress, isActivePhase } from "../lib/library-status";
import { driveLabel, fileName } from "../lib/paths";
import { useIndexProgress, useIndexing, useModel, useSettings } from "../state/app-state";
import { showError } from "../state/toaster";
import { SettingRow, Section, Switch } from "../components/settings/controls";
import {
  effectiveModel,
  folderModelLabel,
  modelLabel,
  needsReindex,
  statusLine,
} from "./folder-status";
import { FolderMenu } from "./FolderMenu";
import * as text from "./settings-text";
import { useVideoSupport } from "../state/use-downloadable";

async function reveal(path: string) {
  try {
    await core.revealItems([path]);
  } catch {
    showError(text.LIBRARY.showFailed);
  }
}

function FolderRow({
  folder,
  settings,
  model,
  running,
  videoReady,
}: {
  folder: LibraryFolder;
  settings: Settings;
  model: ModelStatus | null;
  running: IndexProgress | null;
  videoReady: boolean;
}) {
  const { index, indexFolders, cancelIndexing, dequeueFolder } = useIndexing();
  const { removeFolder } = useSettings();
  const progress = useIndexProgress()[folder.id];
  const counts = index?.folders[folder.id];
  const active = running?.folderId === folder.id;
  const queued = !active && (index?.queued.includes(folder.id) ?? false);
  const idle = !active && !queued;
  const offline = index?.offline.includes(folder.id) ?? false;
  const effective = effectiveModel(folder, settings);
  const label = folderModelLabel(counts);
  const reindex = needsReindex(counts, effective);
  const name = fileName(folder.path);

  let status = statusLine({
    counts,
    progress,
    queued,
    offlineDrive: offline ? driveLabel(folder.volume?.label) : null,
  });
  if (idle && !offline && label) status += ` · ${label}`;
  if (settings.peopleEnabled && !folder.people) status += ` · ${text.LIBRARY.peopleOff}`;

  return (
    <li className="tile flex flex-wrap items-start gap-3 p-3">
      <Folder aria-hidden="true" className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
      <div className="grid min-w-0 flex-1 gap-0.5">
        <p className="truncate text-sm font-medium">{name}</p>
        <p className="truncate font-mono text-xs text-muted-foreground">{folder.path}</p>
        <p className="text-sm text-muted-foreground">{status}</p>
        {idle && !offline && reindex && (
          <p className="text-sm">
            {text.reindexTo(modelLabel(effective.variant, effective.detail))}
          </p>
        )}
      </div>
      <div className="flex items-center gap-2">
        {active ? (
          <Button variant="outline" size="sm" onClick={() => void cancelIndexing(false)}>
            {text.CANCEL}
          </Button>
        ) : queued ? (
          <Button variant="outline" size="sm" onClick={() => void dequeueFolder(folder.id)}>
            {text.CANCEL}
          </Button>
        ) : (
          <Button
            variant="outline"
            size="sm"
            disabled={offline}
            onClick={() => void indexFolders([folder.id])}
          >
            {reindex
              ? text.LIBRARY.reindex
              : (counts?.indexed ?? 0) > 0
                ? text.LIBRARY.update
                : text.LIBRARY.index}
          </Button>
        )}
        <FolderMenu
          folder={folder}
          settings={settings}
          model={model}
          counts={counts}
          findingFaces={
            progress !== undefined && progress.step !== "files" && isActivePhase(progress.phase)
          }
          videoReady={videoReady}
        />
        <Button variant="outline" size="sm" onClick={() => void reveal(folder.path)}>
          {text.LIBRARY.show}
        </Button>
        <ConfirmDialog
          title={text.removeTitle(name)}
          text={text.LIBRARY.removeText}
          action={text.REMOVE}
          onAction={() => void removeFolder(folder.id)}
          trigger={
            <Button variant="ghost" size="icon" aria-label={text.LIBRARY.removeFolder}>
              <Trash aria-hidden="true" />
            </Button>
          }
        />
      </div>
    </li>
  );
}

export function LibrarySettings() {
  const { settings, setWatchFolders } = useSettings();
  const { model } = useModel();
  const running = currentProgress(useIndexProgress());
  // One status for every folder's menu, not one request per folder.
  const videoReady = useVideoSupport().status?.ready ?? false;
  const folders = settings?.folders ?? [];

  return (
    <Section title={text.LIBRARY.title} description={text.LIBRARY.description}>
      {folders.length === 0 ? (
        <div className="grid gap-1 rounded-lg border border-dashed border-border p-6 text-center">
          <p className="text-sm font-medium">{text.LIBRARY.noFolders}</p>
          <p className="text-sm text-muted-foreground">{text.LIBRARY.noFoldersText}</p>
        </div>
      ) : (
        settings && (
          <ul className="grid gap-2">
            {folders.map((folder) => (
              <FolderRow
                key={folder.id}
                folder={folder}
                settings={settings}
                model={model}
                running={running}
                videoReady={videoReady}
              />
            ))}
          </ul>
        )
      )}
      <div className="flex flex-wrap items-center gap-3">
        <AddFolderDialog variant="outline" />
        <Button asChild variant="ghost">
          <Link to="/duplicates">{text.LIBRARY.findDuplicates}</Link>
        </Button>
        <Button asChild variant="ghost">
          <Link to="/health">{text.LIBRARY.libraryHealth}</Link>
        </Button>
      </div>
      <SettingRow
        label={text.LIBRARY.updateAutomatically}
        help={text.LIBRARY.updateAutomaticallyHelp}
        control={(id) => (
          <Switch
            id={id}
            checked={settings?.watchFolders ?? true}
            onChange={(v) => void setWatchFolders(v)}
          />
        )}
      />
    </Section>
  );
}
