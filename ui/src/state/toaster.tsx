// The toast area at the bottom centre and the helpers that pages show toasts with; pages never
// use the toast library directly, so its look and placement stay in this one place.

import { Toaster as Toasts, toast } from "sonner";
import { useTheme } from "./theme";

export function Toaster() {
  const { resolvedTheme } = useTheme();
  return (
    <Toasts
      position="bottom-center"
      theme={resolvedTheme}
      toastOptions={{
        classNames: {
          toast: "!bg-popover !text-popover-foreground !border-border rounded-lg border shadow-lg",
          description: "!text-muted-foreground",
        },
      }}
    />
  );
}

export type ToastId = string | number;

export interface ToastAction {
  label: string;
  onClick: () => void;
}

/** What a toast may carry below its text: a line of detail and one action button. */
export interface ToastDetail {
  description?: string;
  action?: ToastAction;
}

export function showSuccess(text: string, detail: ToastDetail = {}): ToastId {
  return toast.success(text, detail);
}

export function showInfo(text: string): ToastId {
  return toast.info(text);
}

export function showWarning(text: string): ToastId {
  return toast.warning(text);
}

export function showError(text: string): ToastId {
  return toast.error(text);
}

export function showLoading(text: string): ToastId {
  return toast.loading(text);
}

export function dismissToast(id: ToastId): void {
  toast.dismiss(id);
}

/** A toast that stays until the user closes it, with its detail and action. */
export function showLasting(text: string, detail: ToastDetail = {}): ToastId {
  return toast(text, { ...detail, duration: Infinity, closeButton: true });
}

export type ToastKind = "loading" | "success" | "error";

/** Replaces the text and kind of the toast `id` in place. */
export function changeToast(id: ToastId, kind: ToastKind, text: string): ToastId {
  return toast[kind](text, { id });
}
