// A dialog that asks before an action runs: opened by its trigger or by its owner (open and
// onOpenChange). Choosing the action closes the dialog first, then runs the action, so that
// whatever the action shows next is not covered by the dialog.

import { AlertDialog } from "radix-ui";
import { useState, type ReactNode } from "react";
import { flushSync } from "react-dom";

export interface ConfirmDialogProps {
  title: ReactNode;
  text: ReactNode;
  action: string;
  onAction: () => void;
  destructive?: boolean;
  trigger?: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

const BUTTON =
  "inline-flex h-9 items-center justify-center rounded-lg px-4 text-sm font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export function ConfirmDialog({
  title,
  text,
  action,
  onAction,
  destructive = true,
  trigger,
  open,
  onOpenChange,
}: ConfirmDialogProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = open ?? ownOpen;
  const setOpen = (value: boolean) => {
    if (open === undefined) setOwnOpen(value);
    onOpenChange?.(value);
  };
  const choose = () => {
    flushSync(() => setOpen(false));
    onAction();
  };

  return (
    <AlertDialog.Root open={isOpen} onOpenChange={setOpen}>
      {trigger && <AlertDialog.Trigger asChild>{trigger}</AlertDialog.Trigger>}
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <AlertDialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border border-border bg-card p-6 text-card-foreground shadow-lg">
          <AlertDialog.Title className="text-lg font-semibold tracking-tight">
            {title}
          </AlertDialog.Title>
          <AlertDialog.Description asChild>
            <div className="text-sm text-muted-foreground">{text}</div>
          </AlertDialog.Description>
          <div className="flex justify-end gap-2">
            <AlertDialog.Cancel
              className={`${BUTTON} border border-border bg-secondary text-secondary-foreground hover:bg-accent hover:text-accent-foreground`}
            >
              Cancel
            </AlertDialog.Cancel>
            <button
              type="button"
              className={`${BUTTON} ${
                destructive
                  ? "bg-destructive text-white hover:bg-destructive/90"
                  : "bg-primary text-primary-foreground hover:bg-primary/90"
              }`}
              onClick={choose}
            >
              {action}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
