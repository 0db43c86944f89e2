// The add-folder flow: the folder picker, then (with People on) a question whether to find
// people in the chosen folder, then adding it through the shared state. The button is disabled
// with a spinner while a folder is being added.

import { Dialog } from "radix-ui";
import { FolderPlus } from "lucide-react";
import { useId, useState } from "react";
import * as core from "../core";
import { useSettings } from "../state/app-state";
import { guarded } from "../state/guarded";
import { fileName } from "../lib/paths";
import { Button, type ButtonProps } from "./ui/button";
import { Spinner } from "./ui/spinner";
import {
  ADD_FOLDER,
  CANCEL,
  FIND_PEOPLE,
  FIND_PEOPLE_HELP,
  addFolderTitle,
} from "./add-folder-text";

export type AddFolderDialogProps = Pick<ButtonProps, "variant" | "size" | "className">;

export function AddFolderDialog(props: AddFolderDialogProps) {
  const { settings, addFolder } = useSettings();
  const [path, setPath] = useState<string | null>(null);
  const [people, setPeople] = useState(true);
  const [pending, setPending] = useState(false);
  const checkboxId = useId();

  const add = async (folder: string, withPeople?: boolean) => {
    setPending(true);
    try {
      await addFolder(folder, withPeople);
    } finally {
      setPending(false);
    }
  };
  const start = async () => {
    const picked = await guarded(() => core.pickFolder(ADD_FOLDER));
    if (!picked.ok || picked.value === null) return;
    if (settings?.peopleEnabled) {
      setPeople(true);
      setPath(picked.value);
    } else {
      await add(picked.value);
    }
  };
  const confirm = () => {
    if (path === null) return;
    setPath(null);
    void add(path, people);
  };

  return (
    <>
      <Button {...props} disabled={pending} onClick={() => void start()}>
        {pending ? <Spinner /> : <FolderPlus aria-hidden="true" />}
        {ADD_FOLDER}
      </Button>
      <Dialog.Root open={path !== null} onOpenChange={(open) => !open && setPath(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
          <Dialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-card p-6 text-card-foreground shadow-lg">
            <div className="grid gap-1">
              <Dialog.Title className="text-lg font-semibold tracking-tight">
                {addFolderTitle(fileName(path ?? ""))}
              </Dialog.Title>
              <Dialog.Description className="font-mono text-xs break-all text-muted-foreground">
                {path}
              </Dialog.Description>
            </div>
            <div className="flex items-start gap-3">
              <input
                id={checkboxId}
                type="checkbox"
                checked={people}
                onChange={(e) => setPeople(e.target.checked)}
                className="mt-0.5 size-4 accent-primary"
              />
              <div className="grid gap-1 text-sm">
                <label htmlFor={checkboxId} className="font-medium">
                  {FIND_PEOPLE}
                </label>
                <p className="text-muted-foreground">{FIND_PEOPLE_HELP}</p>
              </div>
            </div>
            <div className="flex justify-end gap-2">
              <Dialog.Close asChild>
                <Button variant="outline">{CANCEL}</Button>
              </Dialog.Close>
              <Button onClick={confirm}>{ADD_FOLDER}</Button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
