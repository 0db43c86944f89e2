// The duplicates page: the groups of exact copies or of near-identical shots the core finds, the
// copy to keep first in each, every other exact copy chosen for removal until the user says
// otherwise (similar shots only when the user picks them), and moving the chosen ones to the
// trash. A scan runs when the library is ready and on every mode switch, on the next turn of the
// event loop; only the latest scan stores its answer. A similar scan, which can be long the first
// time, shows how far it is and can be cancelled: the page then shows no groups and no error.

import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import * as core from "../core";
import type { DuplicateGroup, DuplicateMode, DuplicatesProgress, FileRecord } from "../core";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FeaturePage, MessageCard } from "../components/FeaturePage";
import { SetupStepCard } from "../components/SetupStepCard";
import { Button } from "../components/ui/button";
import { cn } from "../components/ui/cn";
import { ProgressBar } from "../components/ui/progress-bar";
import { Spinner } from "../components/ui/spinner";
import { guarded } from "../state/guarded";
import { percent } from "../lib/format";
import { parentFolder } from "../lib/paths";
import { holdSubscriptions } from "../lib/subscriptions";
import { useFileActions } from "../state/use-file-actions";
import { HitPicture } from "../components/results/HitPicture";
import { useSetupStep } from "../state/app-state";
import { showError, showSuccess } from "../state/toaster";
import { chosenBytes, defaultChoice, fileDetails } from "./duplicates";
import * as text from "./duplicates-text";

const MODE_ORDER: readonly DuplicateMode[] = ["exact", "similar"];

function ModeSwitch({
  mode,
  onChange,
}: {
  mode: DuplicateMode;
  onChange: (m: DuplicateMode) => void;
}) {
  return (
    <div
      role="group"
      aria-label={text.MODE_SWITCH}
      className="glass flex h-9 items-center rounded-lg p-0.5"
    >
      {MODE_ORDER.map((m) => (
        <button
          key={m}
          type="button"
          aria-pressed={mode === m}
          onClick={() => onChange(m)}
          className={cn(
            "h-8 rounded-md px-3 text-sm font-medium",
            mode === m ? "bg-accent text-accent-foreground" : "text-muted-foreground",
          )}
        >
          {text.MODES[m].label}
        </button>
      ))}
    </div>
  );
}

function FileTile({
  file,
  first,
  chosen,
  mode,
  onToggle,
}: {
  file: FileRecord;
  first: boolean;
  chosen: boolean;
  mode: DuplicateMode;
  onToggle: (id: number) => void;
}) {
  const { open } = useFileActions();
  return (
    <li className="flex min-w-0 flex-col gap-2">
      <div className="relative">
        <button
          type="button"
          aria-label={text.openFile(file.name)}
          onClick={() => void open(file.id)}
          className={cn(
            "block aspect-[4/3] w-full overflow-hidden rounded-lg bg-muted transition-opacity",
            chosen ? "opacity-50" : "ring-2 ring-primary ring-offset-2 ring-offset-background",
          )}
        >
          <HitPicture hit={file} />
        </button>
        {first && (
          <span className="pointer-events-none absolute top-2 left-2 rounded-md bg-primary px-2 py-0.5 text-xs font-medium text-primary-foreground">
            {text.KEEP}
          </span>
        )}
        <input
          type="checkbox"
          aria-label={text.removeFile(file.name)}
          checked={chosen}
          onChange={() => onToggle(file.id)}
          className="absolute top-2 right-2 size-5 cursor-pointer accent-primary"
        />
      </div>
      <div className="min-w-0">
        <p className="truncate text-sm font-medium" title={file.name}>
          {file.name}
        </p>
        {mode === "exact" ? (
          <p className="truncate text-xs text-muted-foreground" title={file.path}>
            {parentFolder(file.path)}
          </p>
        ) : (
          <p className="truncate text-xs text-muted-foreground">{fileDetails(file)}</p>
        )}
      </div>
    </li>
  );
}

function GroupPanel({
  group,
  mode,
  chosen,
  onToggle,
}: {
  group: DuplicateGroup;
  mode: DuplicateMode;
  chosen: ReadonlySet<number>;
  onToggle: (id: number) => void;
}) {
  const words = text.MODES[mode];
  const all = group.files.every((f) => chosen.has(f.id));
  return (
    <section className="tile flex flex-col gap-4 rounded-xl p-4">
      <header className="flex flex-wrap items-baseline justify-between gap-2">
        <h2 className="text-sm font-semibold">{text.groupHeader(group.files.length, words)}</h2>
        <p className="text-xs text-muted-foreground">
          {all ? text.everySelected(words) : text.upToFree(group.reclaimable)}
        </p>
      </header>
      <ul className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-5">
        {group.files.map((file, k) => (
          <FileTile
            key={file.id}
            file={file}
            first={k === 0}
            chosen={chosen.has(file.id)}
            mode={mode}
            onToggle={onToggle}
          />
        ))}
      </ul>
    </section>
  );
}

/** How far the similar scan is, and its Cancel, inside the "Looking for duplicates…" card. */
function ScanProgress({
  progress,
  onCancel,
}: {
  progress: DuplicatesProgress | null;
  onCancel: () => void;
}) {
  const value = progress ? percent(progress.done, progress.total) : 0;
  return (
    <div className="mt-2 grid w-full max-w-sm gap-2">
      <ProgressBar label={text.SCAN_PROGRESS} value={value} />
      <div className="flex items-center justify-between gap-3">
        <p className="text-sm text-muted-foreground tabular-nums">{text.scanPercent(value)}</p>
        <Button variant="outline" size="sm" onClick={onCancel}>
          {text.CANCEL_SCAN}
        </Button>
      </div>
    </div>
  );
}

export function DuplicateFinder() {
  const step = useSetupStep();
  const ready = step === "ready";
  const [mode, setMode] = useState<DuplicateMode>("exact");
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [chosen, setChosen] = useState<Set<number>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [progress, setProgress] = useState<DuplicatesProgress | null>(null);
  // Whether the user stopped the last similar scan: no groups then, and Scan again to go on.
  const [stopped, setStopped] = useState(false);
  const latestScan = useRef(0);
  // The mode shown now, for work that finishes after the user may have switched.
  const shownMode = useRef<DuplicateMode>("exact");
  const words = text.MODES[mode];

  useEffect(() => {
    if (!core.inShell()) return;
    return holdSubscriptions([core.onDuplicatesProgress(setProgress)]);
  }, []);

  const scan = useCallback(async (scanMode: DuplicateMode) => {
    if (!core.inShell()) return;
    const scanNumber = ++latestScan.current;
    setBusy(true);
    setStopped(false);
    setProgress(null);
    const found = await core.findDuplicates(scanMode).then(
      (value) => ({ ok: true as const, value, stopped: false }),
      (e: unknown) => {
        // A scan the user stopped ends with the answer they asked for; any other failure, even
        // after a Cancel, is shown.
        const stopped = core.errorText(e) === core.SCAN_CANCELED_TEXT;
        if (!stopped) showError(core.errorText(e));
        return { ok: false as const, stopped };
      },
    );
    if (scanNumber !== latestScan.current) return;
    if (found.ok) {
      setGroups(found.value);
      setChosen(defaultChoice(found.value, scanMode));
    } else if (found.stopped) {
      setGroups(null);
      setStopped(true);
    }
    setBusy(false);
  }, []);

  const cancelScan = () => {
    core.cancelDuplicates().catch(() => {});
  };

  useEffect(() => {
    if (!ready) return;
    const pending = setTimeout(() => void scan(mode), 0);
    return () => clearTimeout(pending);
  }, [ready, mode, scan]);

  const switchMode = (next: DuplicateMode) => {
    if (next === mode) return;
    // A scan of the other mode still under way must not store its groups under this one.
    latestScan.current++;
    shownMode.current = next;
    setBusy(false);
    setStopped(false);
    setGroups(null);
    setMode(next);
  };

  const toggle = useCallback((id: number) => {
    setChosen((previous) => {
      const next = new Set(previous);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);

  const moveChosen = async () => {
    const ids = [...chosen];
    setBusy(true);
    const done = await guarded(() => core.recycleFiles(ids));
    if (done.ok) showSuccess(text.moved(done.value, words));
    // The user may have switched modes while the move answered: look again in the mode shown.
    await scan(shownMode.current);
  };

  const bytes = groups ? chosenBytes(groups, chosen) : 0;
  const loaded = ready && (groups !== null || stopped);

  return (
    <FeaturePage
      title={text.TITLE}
      description={words.description}
      className="pt-8 pb-28"
      tools={
        <div className="flex items-center gap-2">
          <ModeSwitch mode={mode} onChange={switchMode} />
          {loaded && (
            <Button variant="outline" disabled={busy} onClick={() => void scan(mode)}>
              {busy ? <Spinner /> : <RefreshCw aria-hidden="true" />}
              {text.SCAN_AGAIN}
            </Button>
          )}
        </div>
      }
    >
      {!ready ? (
        <SetupStepCard step={step} />
      ) : stopped ? (
        <MessageCard title={text.STOPPED_TITLE} text={text.STOPPED_TEXT} className="rounded-xl" />
      ) : groups === null ? (
        <MessageCard busy status text={text.LOOKING} className="rounded-xl">
          {mode === "similar" && busy && <ScanProgress progress={progress} onCancel={cancelScan} />}
        </MessageCard>
      ) : groups.length === 0 ? (
        <MessageCard title={words.emptyTitle} text={words.emptyText} className="rounded-xl" />
      ) : (
        <>
          <p className="text-sm text-muted-foreground">{text.summary(groups.length, words)}</p>
          {groups.map((group) => (
            <GroupPanel
              key={group.files[0]?.id}
              group={group}
              mode={mode}
              chosen={chosen}
              onToggle={toggle}
            />
          ))}
        </>
      )}

      {loaded && groups !== null && groups.length > 0 && (
        <div className="glass-overlay fixed bottom-6 left-1/2 z-40 flex -translate-x-1/2 items-center gap-4 rounded-xl border border-border px-4 py-3 shadow-lg">
          <p className="text-sm font-medium">
            {chosen.size === 0
              ? text.nothingSelected(words)
              : text.chosenLine(chosen.size, bytes, words)}
          </p>
          <Button
            variant="destructive"
            disabled={chosen.size === 0 || busy}
            onClick={() => setConfirming(true)}
          >
            {text.MOVE_TO_TRASH}
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={text.confirmTitle(chosen.size, words)}
        text={text.confirmText(bytes)}
        action={text.MOVE_TO_TRASH}
        onAction={() => void moveChosen()}
      />
    </FeaturePage>
  );
}
