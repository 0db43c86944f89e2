import type { Filters } from "../core";
import type { DateRange, PeopleMode } from "./search";

const DAYS: Record<DateRange, number | null> = { any: null, day: 1, week: 7, month: 30, year: 365 };

export function buildFilters(
  range: DateRange,
  folders: string[] | null,
  people: number[],
  mode: PeopleMode,
  now: number,
): Filters {
  const filters: Filters = {};
  const days = DAYS[range];
  if (days !== null) filters.modifiedAfter = now - 86_400_000 * days;
  if (folders !== null) filters.folders = folders;
  if (people.length > 0) {
    filters.personIds = people;
    filters.peopleMode = mode;
  }
  return filters;
}
