// Stands in for the body of the people pages while People is off or the face models are
// missing, offering the way out (turning People on, or the download with its progress).

import type { ReactNode } from "react";
import { Button } from "../components/ui/button";
import { ProgressBar } from "../components/ui/progress-bar";
import { formatBytes, percent } from "../lib/format";
import { useSettings } from "../state/app-state";
import { LoadingCard, PeopleCard } from "./PeopleCard";
import { GATE, DESCRIPTION, LOADING, readyText } from "./people-text";
import { useFacesStatus } from "./use-faces-status";

export function PeopleGate({ children }: { children: ReactNode }) {
  const { settings, setPeopleEnabled } = useSettings();
  const faces = useFacesStatus();
  const { status, progress } = faces;
  if (!settings || !status) return <LoadingCard label={LOADING} />;
  if (!settings.peopleEnabled) {
    return (
      <PeopleCard title={GATE.offTitle} text={DESCRIPTION}>
        <Button onClick={() => void setPeopleEnabled(true).then(() => faces.refresh())}>
          {GATE.turnOn}
        </Button>
      </PeopleCard>
    );
  }
  const entry = status.tiers.find((t) => t.tier === status.tier);
  if (entry?.installed) return <>{children}</>;

  const done = progress?.downloadedBytes ?? entry?.downloadedBytes ?? 0;
  const total = progress?.totalBytes ?? entry?.sizeBytes ?? 0;
  const value = percent(done, total);
  return (
    <PeopleCard title={GATE.readyTitle} text={readyText(formatBytes(entry?.sizeBytes ?? 0, 0))}>
      {status.downloading !== null ? (
        <div className="grid w-full gap-3">
          <ProgressBar label={GATE.readyTitle} value={value} />
          <Button
            variant="outline"
            className="justify-self-center"
            onClick={() => void faces.cancel()}
          >
            {GATE.cancel}
          </Button>
        </div>
      ) : (
        <div className="grid w-full justify-items-center gap-3">
          <Button onClick={() => void faces.download(status.tier)}>{GATE.download}</Button>
          {faces.failure !== null && <p className="text-sm text-destructive">{faces.failure}</p>}
        </div>
      )}
    </PeopleCard>
  );
}
