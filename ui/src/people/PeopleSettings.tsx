// The People section of the settings page: People on or off, faces in videos and their detail,
// the face models (download, progress, removal) and the face data found so far.

import { useEffect } from "react";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { formatBytes } from "../lib/format";
import { useIndexing, useModelDownloadRunning, useSettings } from "../state/app-state";
import { showSuccess } from "../state/toaster";
import {
  DownloadPanel,
  Placeholder,
  Section,
  Select,
  SettingRow,
  Switch,
} from "../components/settings/controls";
import { VIDEO_DETAILS } from "../components/settings/options";
import { DOWNLOAD, READY, REMOVE, RESUME } from "../components/settings/controls-text";
import { useVideoSupport } from "../state/use-downloadable";
import { facesSummary, modelsMissingSize, PEOPLE_SETTINGS } from "./people-text";
import { useFacesStatus } from "./use-faces-status";

const T = PEOPLE_SETTINGS;

function PeopleControls() {
  const { settings, setPeopleEnabled, setPeopleVideos, setPeopleVideoDetail } = useSettings();
  const { index } = useIndexing();
  const video = useVideoSupport();
  const faces = useFacesStatus();
  const modelDownloading = useModelDownloadRunning();
  const indexing = (index?.active ?? null) !== null;
  const { refresh } = faces;
  // The counts change as indexing finds faces: read them again whenever a run is over.
  useEffect(() => {
    if (!indexing) void refresh();
  }, [indexing, refresh]);

  const { status, progress } = faces;
  if (!status || !settings) return <Placeholder />;
  const on = settings.peopleEnabled;
  const videoReady = video.status?.ready ?? false;
  const entry = status.tiers.find((t) => t.tier === settings.faceTier);
  const done = progress?.downloadedBytes ?? entry?.downloadedBytes ?? 0;
  const total = progress?.totalBytes ?? entry?.sizeBytes ?? 0;
  // Until every file of a tier is in place its models count as not downloaded: a file that is
  // there alone does nothing, and the one thing to do with it is to finish the download.
  const hasModels = status.tiers.some((t) => t.installed);
  const hasData = status.dataBytes > 0 || status.facesFound > 0;
  const faceDownloading = status.downloading !== null;
  const detail = VIDEO_DETAILS.find((d) => d.value === settings.peopleVideoDetail);

  const download = async () => {
    if ((await faces.download(settings.faceTier)) && settings.peopleEnabled) {
      showSuccess(T.readyToast, { description: T.readyToastText });
    }
  };

  return (
    <>
      <SettingRow
        label={T.turnOn}
        help={T.turnOnHelp}
        control={(id) => (
          <Switch
            id={id}
            checked={on}
            onChange={(v) => void setPeopleEnabled(v).then(() => refresh())}
          />
        )}
      />
      <SettingRow
        label={T.videos}
        help={videoReady ? T.videosHelp : T.videosNeedSupport}
        dimmed={!on || !videoReady}
        control={(id) => (
          <Switch
            id={id}
            checked={settings.peopleVideos}
            disabled={!on || !videoReady}
            onChange={(v) => void setPeopleVideos(v)}
          />
        )}
      />
      {settings.peopleVideos && (
        <SettingRow
          label={T.videoDetail}
          help={detail?.description}
          dimmed={!on}
          control={(id) => (
            <Select
              id={id}
              value={settings.peopleVideoDetail}
              options={VIDEO_DETAILS}
              disabled={!on}
              onChange={(v) => {
                if (v !== settings.peopleVideoDetail) void setPeopleVideoDetail(v);
              }}
            />
          )}
        />
      )}
      {faceDownloading ? (
        <DownloadPanel
          title={T.downloading}
          done={done}
          total={total}
          onCancel={() => void faces.cancel()}
        />
      ) : entry?.installed ? (
        <SettingRow
          plain
          label={T.models}
          help={on ? facesSummary(status) : T.modelsOff}
          control={() => <Badge>{READY}</Badge>}
        />
      ) : (
        <SettingRow
          plain
          label={T.models}
          help={T.modelsMissing}
          control={() => (
            <div className="flex flex-wrap items-center gap-3">
              {faces.failure !== null && (
                <p className="text-sm text-destructive">{faces.failure}</p>
              )}
              <p className="text-sm text-muted-foreground">
                {modelsMissingSize(
                  entry?.readyFiles ?? 0,
                  entry?.totalFiles ?? 0,
                  formatBytes(total, 0),
                )}
              </p>
              <Button disabled={modelDownloading} onClick={() => void download()}>
                {entry?.resumable ? RESUME : DOWNLOAD}
              </Button>
            </div>
          )}
        />
      )}
      {(hasModels || hasData) && (
        <div className="tile grid gap-3 p-4">
          <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-1 text-sm">
            <dt>{T.models}</dt>
            <dd className="text-muted-foreground">
              {hasModels ? formatBytes(status.modelsBytes, 0) : T.modelsNotDownloaded}
            </dd>
            <dt>{T.data}</dt>
            <dd className="text-muted-foreground">{formatBytes(status.dataBytes, 0)}</dd>
          </dl>
          <div className="flex flex-wrap gap-2">
            {hasModels && (
              <ConfirmDialog
                title={T.removeModelsTitle}
                text={T.removeModelsText}
                action={REMOVE}
                onAction={() => void faces.removeModels()}
                trigger={
                  <Button variant="outline" disabled={faceDownloading || indexing}>
                    {T.removeModels}
                  </Button>
                }
              />
            )}
            {hasData && (
              <ConfirmDialog
                title={T.removeDataTitle}
                text={T.removeDataText}
                action={REMOVE}
                onAction={() => void faces.removeData()}
                trigger={
                  <Button variant="outline" disabled={indexing}>
                    {T.removeData}
                  </Button>
                }
              />
            )}
          </div>
        </div>
      )}
    </>
  );
}

export function PeopleSettings() {
  return (
    <Section title={T.title} description={T.description} anchor="people">
      <PeopleControls />
    </Section>
  );
}
