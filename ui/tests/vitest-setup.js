// Runs before every test file. The files of a worker share one page environment and module
// graph, so a toast one file raised without showing it (no Toaster mounted, or raised after the
// file's clean-up) would still be active when the next file mounts a Toaster, which shows every
// active toast. Each test starts with none.
import { toast } from "sonner";
import { beforeEach } from "vitest";

beforeEach(() => {
  toast.dismiss();
});
