// The storage section: the drive list, where the data folder is now and what it holds, and
// moving it to another drive, another folder or back to the default place.

import { FolderOpen } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { ConfirmDialog } from "../components/ConfirmDialog";
import * as core from "../core";
import type { DriveInfo, ModelStatus, StorageUsage } from "../core";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Spinner } from "../components/ui/spinner";
import { formatBytes } from "../lib/format";
import { useDownloadProgress, useModel } from "../state/app-state";
import { showError, showSuccess } from "../state/toaster";
import { Section, Select, SettingRow } from "../components/settings/controls";
import { STORAGE, STORAGE_USAGE, freeSpace, movedTo } from "./storage-text";
import { currentDrive, driveName, driveTarget } from "./storage";

interface StorageFacts {
  drives: DriveInfo[];
  usage: StorageUsage | null;
}

/** A move waiting for the user's yes: to a folder (picked, or on a drive), or back to the default. */
interface PendingMove {
  root: string | null;
  picked: boolean;
}

// Both lists load quietly: a failure leaves the drive list empty and the sizes out.
async function loadFacts(): Promise<StorageFacts> {
  if (!core.inShell()) return { drives: [], usage: null };
  const [drives, usage] = await Promise.all([
    core.listDrives().catch(() => []),
    core.storageUsage().catch(() => null),
  ]);
  return { drives, usage };
}

export function StorageSettings({ model }: { model: ModelStatus }) {
  const { setModelRoot } = useModel();
  const downloading = useDownloadProgress() !== null || model.downloading !== null;
  const [facts, setFacts] = useState<StorageFacts>({ drives: [], usage: null });
  const [moving, setMoving] = useState(false);
  const [pending, setPending] = useState<PendingMove | null>(null);
  const busy = moving || downloading;

  useEffect(() => {
    let live = true;
    void loadFacts().then((loaded) => live && setFacts(loaded));
    return () => {
      live = false;
    };
  }, []);

  const move = useCallback(
    async (root: string | null) => {
      setMoving(true);
      try {
        // setModelRoot shows the core's refusal itself; the lists are reloaded either way.
        const now = await setModelRoot(root);
        if (now !== null) showSuccess(movedTo(now));
        setFacts(await loadFacts());
      } finally {
        setMoving(false);
      }
    },
    [setModelRoot],
  );

  const current = currentDrive(facts.drives, model.root);
  const chooseDrive = (mountPoint: string) => {
    const drive = facts.drives.find((d) => d.mountPoint === mountPoint);
    if (drive && drive !== current) setPending({ root: driveTarget(drive), picked: false });
  };
  const change = async () => {
    const folder = await core.pickFolder("Choose storage location").catch(() => null);
    if (folder !== null) setPending({ root: folder, picked: true });
  };
  const show = () => core.revealItems([model.root]).catch(() => void showError(STORAGE.showFailed));

  return (
    <Section title={STORAGE.title} description={STORAGE.description}>
      <SettingRow
        label={STORAGE.drive}
        help={STORAGE.driveHelp}
        control={(id) => (
          <Select
            id={id}
            value={current?.mountPoint ?? ""}
            placeholder={STORAGE.selectDrive}
            disabled={busy}
            options={facts.drives.map((d) => ({
              value: d.mountPoint,
              label: `${driveName(d)} · ${freeSpace(formatBytes(d.availableBytes, 0))}`,
            }))}
            onChange={chooseDrive}
          />
        )}
      />
      <div className="tile grid gap-3 p-4" role="group" aria-label={STORAGE.location}>
        <div className="flex items-center gap-2">
          <p className="text-sm font-medium">{STORAGE.location}</p>
          {model.isDefaultRoot && <Badge>{STORAGE.default}</Badge>}
        </div>
        <p className="font-mono text-sm break-all">{model.root}</p>
        {moving && (
          <p role="status" className="flex items-center gap-2 text-sm">
            <Spinner />
            {STORAGE.moving}
          </p>
        )}
        {facts.usage && (
          <dl className="grid grid-cols-2 gap-x-6 gap-y-1 text-sm sm:grid-cols-4">
            {STORAGE_USAGE.map(({ value, label }) => (
              <div key={value} className="grid">
                <dt className="text-muted-foreground">{label}</dt>
                <dd className="tabular-nums">{formatBytes(facts.usage![value], 0)}</dd>
              </div>
            ))}
          </dl>
        )}
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" disabled={busy} onClick={() => void change()}>
            {moving ? <Spinner /> : <FolderOpen aria-hidden="true" />}
            {STORAGE.change}
          </Button>
          <Button variant="outline" size="sm" onClick={() => void show()}>
            {STORAGE.show}
          </Button>
          {!model.isDefaultRoot && (
            <Button
              variant="outline"
              size="sm"
              disabled={busy}
              onClick={() => setPending({ root: null, picked: false })}
            >
              {STORAGE.restoreDefault}
            </Button>
          )}
        </div>
      </div>
      <ConfirmDialog
        open={pending !== null}
        onOpenChange={(open) => !open && setPending(null)}
        title={STORAGE.confirmTitle}
        text={pending && <MoveText move={pending} />}
        action={STORAGE.confirmAction}
        destructive={false}
        onAction={() => {
          if (pending) void move(pending.root);
          setPending(null);
        }}
      />
    </Section>
  );
}

function MoveText({ move }: { move: PendingMove }) {
  return (
    <div className="grid gap-2">
      {move.root === null ? (
        <p>{STORAGE.confirmToDefault}</p>
      ) : (
        <>
          <p>{STORAGE.confirmTo}</p>
          <p className="font-mono break-all text-foreground">{move.root}</p>
          {move.picked && <p>{STORAGE.confirmOwnFolder}</p>}
        </>
      )}
      <p>{STORAGE.confirmFiles}</p>
    </div>
  );
}
