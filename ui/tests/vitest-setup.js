// Runs before every test file. The files of a worker share one page environment and module
// graph, so a toast one file raised without showing it (no Toaster mounted, or raised after the
// file's clean-up) would still be active when the next file mounts a Toaster, which shows every
// active toast. Each test starts with none.
import { configure } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach } from "vitest";

// Testing Library's waits (findBy..., waitFor) on real timers give up after one second by
// default, which a machine loaded by the native tests can take to render a page. They wait as
// long as a test may run (vite.config.ts's testTimeout), less a margin, so that a wait that fails
// still reports what it saw rather than the bare timeout of its test.
configure({ asyncUtilTimeout: 25_000 });

beforeEach(() => {
  toast.dismiss();
});
