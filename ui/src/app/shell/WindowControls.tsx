import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import {
  closeWindow,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  toggleMaximizeWindow,
} from "../../core";
import { Button } from "../../components/ui/button";

/** Minimize, maximize or restore, and close; the label follows the window's maximized state. */
export function WindowControls() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const reread = () => {
      isWindowMaximized().then(
        (m) => live && setMaximized(m),
        () => {},
      );
    };
    reread();
    const unlisten = onWindowResized(reread);
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  const ignore = () => {};
  return (
    <div className="flex items-center gap-0.5">
      <Button
        variant="ghost"
        size="icon"
        aria-label="Minimize"
        onClick={() => minimizeWindow().catch(ignore)}
      >
        <Minus />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={() => toggleMaximizeWindow().catch(ignore)}
      >
        {maximized ? <Copy className="!size-3.5" /> : <Square className="!size-3.5" />}
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Close"
        className="hover:bg-destructive hover:text-white"
        onClick={() => closeWindow().catch(ignore)}
      >
        <X />
      </Button>
    </div>
  );
}
