import type { ReactNode } from "react";
import { cn } from "./cn";

const VARIANTS = {
  filled: "bg-secondary text-secondary-foreground border-transparent",
  outline: "border-border text-muted-foreground",
} as const;

export function Badge({
  variant = "filled",
  className,
  children,
}: {
  variant?: keyof typeof VARIANTS;
  className?: string;
  children: ReactNode;
}) {
  return (
    <span
      data-variant={variant}
      className={cn(
        "inline-flex w-fit items-center rounded-md border px-2 py-0.5 text-xs font-medium whitespace-nowrap",
        VARIANTS[variant],
        className,
      )}
    >
      {children}
    </span>
  );
}
