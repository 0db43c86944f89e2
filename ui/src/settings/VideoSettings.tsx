// The video support section. This build never downloads video support: the core reports it
// ready when an ffmpeg executable is already in the data folder, and unavailable otherwise.

import { ConfirmDialog } from "../components/ConfirmDialog";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { formatBytes } from "../lib/format";
import { useIndexing, useModelDownloadRunning } from "../state/app-state";
import { showSuccess } from "../state/toaster";
import { DownloadPanel, Placeholder, Section } from "../components/settings/controls";
import * as text from "./settings-text";
import { useVideoSupport } from "../state/use-downloadable";

function VideoControls() {
  const { status, progress, download, cancel, remove } = useVideoSupport();
  const { indexFolders } = useIndexing();
  const modelDownloading = useModelDownloadRunning();
  if (!status) return <Placeholder />;
  if (!status.supported && !status.ready) {
    return <p className="text-sm text-muted-foreground">{text.VIDEOS.unavailable}</p>;
  }
  const done = progress?.downloadedBytes ?? status.downloadedBytes;
  const total = progress?.totalBytes ?? status.downloadBytes;
  if (status.downloading) {
    return (
      <DownloadPanel
        title={text.VIDEOS.downloading}
        done={done}
        total={total}
        onCancel={() => void cancel()}
      />
    );
  }
  if (status.ready) {
    return (
      <div className="flex flex-wrap items-center gap-3">
        <Badge>{text.READY}</Badge>
        <p className="text-sm text-muted-foreground">{text.VIDEOS.included}</p>
        {status.installed && (
          <ConfirmDialog
            title={text.VIDEOS.removeTitle}
            text={text.VIDEOS.removeText}
            action={text.REMOVE}
            onAction={() => void remove()}
            trigger={<Button variant="outline">{text.REMOVE}</Button>}
          />
        )}
      </div>
    );
  }
  const start = async () => {
    if (!(await download())) return;
    showSuccess(text.VIDEOS.readyToast, {
      description: text.VIDEOS.readyToastText,
      action: { label: text.VIDEOS.update, onClick: () => void indexFolders() },
    });
  };
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button disabled={modelDownloading} onClick={() => void start()}>
        {done > 0 ? text.RESUME : text.DOWNLOAD}
      </Button>
      <p className="text-sm text-muted-foreground">{formatBytes(total, 0)}</p>
    </div>
  );
}

export function VideoSettings() {
  return (
    <Section title={text.VIDEOS.title} description={text.VIDEOS.description}>
      <VideoControls />
    </Section>
  );
}
