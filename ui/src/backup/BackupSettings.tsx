// The backup section: back the library up or restore one, or follow the running operation.

import { useLibraryBackup } from "./backup";
import { BACKUP, backupPercent } from "./backup-text";
import { Button } from "../components/ui/button";
import { formatBytes } from "../lib/format";
import { someFolderActive } from "../lib/library-status";
import { useIndexProgress } from "../state/app-state";
import { ProgressPanel, Section } from "../components/settings/controls";
import { doneOfTotal } from "../components/settings/controls-text";

export function BackupSettings() {
  const { running, progress, backup, chooseRestore, cancel } = useLibraryBackup();
  // Indexing and a backup both need the library to themselves.
  const indexing = someFolderActive(useIndexProgress());

  return (
    <Section title={BACKUP.title} description={BACKUP.description}>
      {running ? (
        <ProgressPanel
          title={running === "backup" ? BACKUP.backingUp : BACKUP.restoring}
          line={
            progress
              ? doneOfTotal(formatBytes(progress.done), formatBytes(progress.total))
              : undefined
          }
          value={backupPercent(progress)}
          onCancel={cancel}
        />
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="outline" size="sm" disabled={indexing} onClick={() => void backup()}>
            {BACKUP.backUp}
          </Button>
          <Button
            variant="outline"
            size="sm"
            disabled={indexing}
            onClick={() => void chooseRestore()}
          >
            {BACKUP.restore}
          </Button>
          {indexing && <p className="text-sm text-muted-foreground">{BACKUP.afterIndexing}</p>}
        </div>
      )}
    </Section>
  );
}
