import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { App } from "./app/App";
import { routeOfPageFile } from "./app/route-path";
import "./styles.css";

// The address names the route, not the file that served it, before the router reads it.
const route = routeOfPageFile(window.location.pathname);
if (route !== window.location.pathname) {
  window.history.replaceState(
    window.history.state,
    "",
    route + window.location.search + window.location.hash,
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
