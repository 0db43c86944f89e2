// The one rule that turns a failed call into the text shown to the user.

export const FALLBACK_ERROR_TEXT = "Something went wrong. Try again.";
/** What a similar-shot scan stopped by cancel_duplicates fails with. */
export const SCAN_CANCELED_TEXT = "The scan was canceled.";

export function errorText(e: unknown): string {
  if (typeof e === "string" && e !== "") return e;
  if (typeof e === "object" && e !== null && "message" in e) {
    const { message } = e;
    if (typeof message === "string" && message !== "") return message;
  }
  return FALLBACK_ERROR_TEXT;
}
