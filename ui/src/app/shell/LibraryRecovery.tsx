import { ArchiveRestore, DatabaseZap, HardDrive, RefreshCw, Settings, Wrench } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Link } from "react-router";
import { rebuildIndex, reopenIndex } from "../../core";
import { useLibraryBackup } from "../../backup/backup";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/spinner";
import { useFavorites } from "../../favorites/favorites";
import { useRefresh } from "../../state/app-state";
import { showSuccess } from "../../state/toaster";
import { attemptThenReload } from "./attempt";

type Attempt = "rebuild" | "restore" | "retry";

const TEXTS = {
  damaged: {
    title: "Your library needs to be rebuilt",
    text: "Lumetra couldn't read its search library. Rebuild it to search your folders again. Your files aren't changed.",
  },
  unavailable: {
    title: "Your library can't be reached",
    text: "Connect the drive that holds your Lumetra storage folder, then try again.",
  },
} as const;

export function LibraryRecovery({ index }: { index: "damaged" | "unavailable" }) {
  const refresh = useRefresh();
  const { forgetChanges } = useFavorites();
  const backup = useLibraryBackup();
  const [running, setRunning] = useState<Attempt | null>(null);
  const [confirming, setConfirming] = useState(false);
  const busy = running !== null || Boolean(backup.running);

  const run = async (which: Attempt, action: () => Promise<unknown>) => {
    setRunning(which);
    await attemptThenReload(action, refresh);
    setRunning(null);
  };
  const rebuild = () =>
    run("rebuild", async () => {
      await rebuildIndex();
      forgetChanges();
      showSuccess("Rebuilding your library. Search fills in as files are read.");
    });

  const icon = (which: Attempt, idle: ReactNode) => (running === which ? <Spinner /> : idle);
  const { title, text } = TEXTS[index];

  return (
    <section className="mx-auto mt-[12vh] flex max-w-xl flex-col items-center px-6 text-center">
      <div className="tile mb-5 grid size-14 place-items-center rounded-2xl text-highlight">
        {index === "damaged" ? (
          <DatabaseZap className="size-7" />
        ) : (
          <HardDrive className="size-7" />
        )}
      </div>
      <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
      <p className="mt-3 max-w-md text-sm text-muted-foreground">{text}</p>
      <div className="mt-6 flex flex-wrap justify-center gap-2">
        {index === "damaged" ? (
          <>
            <Button disabled={busy} onClick={() => setConfirming(true)}>
              {icon("rebuild", <Wrench />)}
              Rebuild library
            </Button>
            <Button
              variant="outline"
              disabled={busy}
              onClick={() => run("restore", () => backup.chooseRestore())}
            >
              {icon("restore", <ArchiveRestore />)}
              Restore from backup
            </Button>
          </>
        ) : (
          <Button asChild className={busy ? "pointer-events-none opacity-50" : undefined}>
            <Link to="/settings" aria-disabled={busy || undefined} tabIndex={busy ? -1 : undefined}>
              <Settings />
              Open settings
            </Link>
          </Button>
        )}
        <Button variant="outline" disabled={busy} onClick={() => run("retry", reopenIndex)}>
          {icon("retry", <RefreshCw />)}
          Try again
        </Button>
      </div>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Rebuild your library?"
        text="Every folder is read again, which can take a while for large libraries. Your files aren't changed."
        action="Rebuild"
        onAction={rebuild}
      />
    </section>
  );
}
