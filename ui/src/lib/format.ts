// Number, date and duration formatting shared by the pages. Dates and times use the web view's
// default locale; the optional locale parameter exists so tests can pin one.

const UNITS = ["B", "KB", "MB", "GB", "TB"];
export const NO_DATE = "—";

/** Decimal units (1 KB = 1000 B), as the desktop's file manager shows sizes; an amount that would
 * round to 1000 of a unit is shown in the next one. */
export function formatBytes(bytes: number, digits = 1): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let unit = 0;
  let value = bytes;
  while (unit < UNITS.length - 1 && Number(value.toFixed(unit === 0 ? 0 : digits)) >= 1000) {
    value /= 1000;
    unit++;
  }
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(digits)} ${UNITS[unit]}`;
}

const DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };
const CLOCK: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };

function formatMoment(ms: number, options: Intl.DateTimeFormatOptions, locale?: string): string {
  if (!Number.isFinite(ms) || ms <= 0) return NO_DATE;
  return new Date(ms).toLocaleString(locale, options);
}

export function formatDate(ms: number, locale?: string): string {
  return formatMoment(ms, DAY, locale);
}

export function formatDateTime(ms: number, locale?: string): string {
  return formatMoment(ms, { ...DAY, ...CLOCK }, locale);
}

export function formatTimeOfDay(ms: number, locale?: string): string {
  return formatMoment(ms, CLOCK, locale);
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function formatDuration(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = twoDigits(total % 60);
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${seconds}` : `${minutes}:${seconds}`;
}

export function percent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((done / total) * 100)));
}
