import { TriangleAlert } from "lucide-react";
import { useState } from "react";
import { dismissSettingsNotice, restoreFolders, type RecoveryStatus } from "../../core";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/spinner";
import { useRefresh } from "../../state/app-state";
import { attemptThenReload } from "./attempt";
import { settingsNoticeText } from "./settings-notice-text";

export function SettingsNotice({ recovery }: { recovery: RecoveryStatus }) {
  const refresh = useRefresh();
  const [running, setRunning] = useState<"restore" | "dismiss" | null>(null);
  const text = settingsNoticeText(recovery.settings, recovery.restorableFolders.length);
  if (text === null) return null;

  const run = async (which: "restore" | "dismiss", action: () => Promise<unknown>) => {
    setRunning(which);
    await attemptThenReload(action, refresh);
    setRunning(null);
  };
  const canRestore = recovery.settings === "reset" && recovery.restorableFolders.length > 0;

  return (
    <div className="mx-auto w-full max-w-5xl px-6 pt-2">
      <div
        role="status"
        className="glass flex flex-wrap items-center gap-3 rounded-xl px-4 py-3 text-sm"
      >
        <TriangleAlert aria-hidden="true" className="size-4 shrink-0 text-highlight" />
        <p className="min-w-0 flex-1">{text}</p>
        <div className="flex gap-2">
          {canRestore && (
            <Button
              size="sm"
              disabled={running !== null}
              onClick={() => run("restore", restoreFolders)}
            >
              {running === "restore" && <Spinner />}
              Restore folders
            </Button>
          )}
          <Button
            size="sm"
            variant="ghost"
            disabled={running !== null}
            onClick={() => run("dismiss", dismissSettingsNotice)}
          >
            {running === "dismiss" && <Spinner />}
            Dismiss
          </Button>
        </div>
      </div>
    </div>
  );
}
