// The pieces every settings section is built of: the section frame (title and description above
// the controls, beside them from a window width of 48 rem), a labelled row with its help text,
// the switch, the download panel and the block shown until a section's data has come.

import { Switch as SwitchPrimitive } from "radix-ui";
import { useId, type ReactNode } from "react";
import { Button } from "../ui/button";
import { cn } from "../ui/cn";
import { ProgressBar } from "../ui/progress-bar";
import { formatBytes, percent } from "../../lib/format";
import { CANCEL, doneOfTotal } from "./controls-text";

export function Section({
  title,
  description,
  anchor,
  children,
}: {
  title: string;
  description: string;
  anchor?: string;
  children: ReactNode;
}) {
  const heading = useId();
  return (
    <section
      id={anchor}
      aria-labelledby={heading}
      className="grid scroll-mt-6 gap-4 py-6 md:grid-cols-[14rem_minmax(0,1fr)] md:gap-8"
    >
      <div className="grid content-start gap-1">
        <h2 id={heading} className="text-base font-semibold">
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      <div className="grid min-w-0 content-start gap-5">{children}</div>
    </section>
  );
}

/**
 * A control with its label and help text; `control` receives the id its label points at. A
 * button names itself: its row's label is `plain`, pointing at nothing.
 */
export function SettingRow({
  label,
  help,
  dimmed = false,
  plain = false,
  control,
}: {
  label: ReactNode;
  help?: ReactNode;
  dimmed?: boolean;
  plain?: boolean;
  control: (id: string) => ReactNode;
}) {
  const id = useId();
  return (
    <div
      data-dimmed={dimmed || undefined}
      className={cn("flex flex-wrap items-center justify-between gap-3", dimmed && "opacity-60")}
    >
      <div className="grid min-w-0 flex-1 gap-0.5">
        {plain ? (
          <p className="text-sm font-medium">{label}</p>
        ) : (
          <label htmlFor={id} className="text-sm font-medium">
            {label}
          </label>
        )}
        {help && <p className="text-sm text-muted-foreground">{help}</p>}
      </div>
      {control(id)}
    </div>
  );
}

export function Switch({
  id,
  checked,
  disabled,
  onChange,
}: {
  id: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <SwitchPrimitive.Root
      id={id}
      checked={checked}
      disabled={disabled}
      onCheckedChange={onChange}
      className="relative inline-flex h-6 w-11 shrink-0 items-center rounded-full bg-input transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:bg-primary"
    >
      <SwitchPrimitive.Thumb className="block size-5 translate-x-0.5 rounded-full bg-card shadow transition-transform data-[state=checked]:translate-x-[1.375rem]" />
    </SwitchPrimitive.Root>
  );
}

export function Select<T extends string>({
  id,
  value,
  options,
  placeholder,
  disabled,
  onChange,
}: {
  id: string;
  value: T | "";
  options: readonly { value: T; label: string }[];
  /** Shown, and not choosable, while `value` is "" (none of the options). */
  placeholder?: string;
  disabled?: boolean;
  onChange: (value: T) => void;
}) {
  return (
    <select
      id={id}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value as T)}
      className="h-9 rounded-lg border border-input bg-card px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
    >
      {placeholder !== undefined && value === "" && (
        <option value="" disabled>
          {placeholder}
        </option>
      )}
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function DownloadPanel({
  title,
  done,
  total,
  onCancel,
}: {
  title: string;
  done: number;
  total: number;
  onCancel: () => void;
}) {
  return (
    <ProgressPanel
      title={title}
      line={doneOfTotal(formatBytes(done), formatBytes(total))}
      value={percent(done, total)}
      onCancel={onCancel}
    />
  );
}

/** A running operation: its title, an optional line of how far it is, its bar and "Cancel". */
export function ProgressPanel({
  title,
  line,
  value,
  onCancel,
}: {
  title: string;
  line?: string;
  value: number;
  onCancel: () => void;
}) {
  return (
    <div className="tile grid gap-2 p-4">
      <div className="flex items-center justify-between gap-3">
        <div className="grid gap-0.5">
          <p className="text-sm font-medium">{title}</p>
          {line !== undefined && <p className="text-sm text-muted-foreground">{line}</p>}
        </div>
        <Button variant="outline" size="sm" onClick={onCancel}>
          {CANCEL}
        </Button>
      </div>
      <ProgressBar label={title} value={value} />
    </div>
  );
}

/** Stands in for a section's controls until what they show has loaded. */
export function Placeholder() {
  return <div aria-hidden="true" className="h-24 animate-pulse rounded-lg bg-muted" />;
}
