import { Dialog } from "radix-ui";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface SheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  /** Shown to screen readers only when the sheet draws its own heading. */
  hideTitle?: boolean;
  className?: string;
  children: ReactNode;
}

/** A panel that slides in from the left edge over a dimmed window. */
export function Sheet({ open, onOpenChange, title, hideTitle, className, children }: SheetProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <Dialog.Content
          aria-describedby={undefined}
          className={cn(
            "glass-overlay fixed inset-y-2 left-2 z-50 flex w-72 flex-col rounded-xl p-4 shadow-xl outline-none",
            className,
          )}
        >
          <Dialog.Title className={hideTitle ? "sr-only" : "text-lg font-semibold"}>
            {title}
          </Dialog.Title>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
