// The letters a face avatar shows when it has no picture.

export const NO_NAME_INITIALS = "?";

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean).slice(0, 2);
  if (words.length === 0) return NO_NAME_INITIALS;
  return words
    .map((word) => Array.from(word)[0])
    .join("")
    .toUpperCase();
}
