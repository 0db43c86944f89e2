// The one rule that turns a failed call into the text shown to the user.

export const FALLBACK_ERROR_TEXT = "Something went wrong. Try again.";

export function errorText(e: unknown): string {
  if (typeof e === "string" && e !== "") return e;
  if (typeof e === "object" && e !== null && "message" in e) {
    const { message } = e;
    if (typeof message === "string" && message !== "") return message;
  }
  return FALLBACK_ERROR_TEXT;
}
