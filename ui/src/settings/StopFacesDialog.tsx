// Asks, before a folder stops finding people (in all its files or in its videos), whether the
// faces already found there stay or go. The folder menu keeps the pending change until the user
// answers or closes the dialog.

import { AlertDialog } from "radix-ui";
import { Button } from "../components/ui/button";
import { CANCEL, STOP, stopPeopleTitle, stopVideoPeopleTitle } from "./settings-text";

export interface PendingStop {
  what: "people" | "videos";
  folderName: string;
}

export function StopFacesDialog({
  pending,
  onAnswer,
  onClose,
}: {
  pending: PendingStop | null;
  /** The pending change, with whether the faces found go too. */
  onAnswer: (remove: boolean) => void;
  onClose: () => void;
}) {
  const answer = (remove: boolean) => {
    onClose();
    onAnswer(remove);
  };
  return (
    <AlertDialog.Root open={pending !== null} onOpenChange={(open) => !open && onClose()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <AlertDialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-card p-6 text-card-foreground shadow-lg">
          <AlertDialog.Title className="text-lg font-semibold tracking-tight">
            {pending?.what === "videos"
              ? stopVideoPeopleTitle(pending.folderName)
              : stopPeopleTitle(pending?.folderName ?? "")}
          </AlertDialog.Title>
          <AlertDialog.Description className="text-sm text-muted-foreground">
            {STOP.text}
          </AlertDialog.Description>
          <div className="flex flex-wrap justify-end gap-2">
            <AlertDialog.Cancel asChild>
              <Button variant="secondary">{CANCEL}</Button>
            </AlertDialog.Cancel>
            <Button variant="outline" onClick={() => answer(false)}>
              {STOP.keep}
            </Button>
            <Button variant="destructive" onClick={() => answer(true)}>
              {STOP.remove}
            </Button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
