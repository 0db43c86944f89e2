// The words every settings section shares: the download and removal buttons, the ready badge
// and a download's count.

export const CANCEL = "Cancel";
export const REMOVE = "Remove";
export const DOWNLOAD = "Download";
export const RESUME = "Resume";
export const READY = "Ready";

export const doneOfTotal = (done: string, total: string) => `${done} / ${total}`;
