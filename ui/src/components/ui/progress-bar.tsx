import { cn } from "./cn";

/**
 * A bar of how far an operation is, `value` in percent, named for screen readers by `label`;
 * `thin` for a status line.
 */
export function ProgressBar({
  label,
  value,
  thin = false,
}: {
  label?: string;
  value: number;
  thin?: boolean;
}) {
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      className={cn("overflow-hidden rounded-full bg-muted", thin ? "h-1" : "h-1.5")}
    >
      <div className="h-full bg-primary transition-[width]" style={{ width: `${value}%` }} />
    </div>
  );
}
