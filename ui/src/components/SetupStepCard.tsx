// The panel that leads a new library through its setup: choose a model, add a folder, index.
// "loading" shows a spinner alone and "ready" shows nothing.

import { Link } from "react-router";
import { useIndexProgress, useIndexing } from "../state/app-state";
import { someFolderActive, type SetupStep } from "../lib/library-status";
import { AddFolderDialog } from "./AddFolderDialog";
import { Button } from "./ui/button";
import { Spinner } from "./ui/spinner";
import { INDEXING_BUTTON, SETUP_STEP_TEXT } from "./setup-step-text";

function IndexNowButton({ label }: { label: string }) {
  const indexProgress = useIndexProgress();
  const { indexFolders } = useIndexing();
  const active = someFolderActive(indexProgress);
  return (
    <Button disabled={active} onClick={() => void indexFolders()}>
      {active && <Spinner />}
      {active ? INDEXING_BUTTON : label}
    </Button>
  );
}

export function SetupStepCard({ step }: { step: SetupStep }) {
  if (step === "ready") return null;
  const words = SETUP_STEP_TEXT[step];
  if (step === "loading" || !words) {
    return (
      <div role="status" className="flex justify-center py-10">
        <Spinner className="size-6 text-muted-foreground" />
      </div>
    );
  }
  return (
    <section className="glass mx-auto grid max-w-md justify-items-center gap-3 rounded-xl p-8 text-center">
      <h2 className="text-lg font-semibold">{words.title}</h2>
      <p className="text-sm text-muted-foreground">{words.text}</p>
      {step === "model" && (
        <Button asChild>
          <Link to="/settings">{words.button}</Link>
        </Button>
      )}
      {step === "folders" && <AddFolderDialog />}
      {step === "index" && <IndexNowButton label={words.button} />}
    </section>
  );
}
