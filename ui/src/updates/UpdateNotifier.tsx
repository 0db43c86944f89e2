// The start-up update check; it shows nothing until updates are offered.

export function UpdateNotifier() {
  return null;
}
