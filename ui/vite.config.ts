/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import { NOT_FOUND_TITLE, ROUTES } from "./src/routes.ts";

// The export holds one HTML file per route (and 404.html), each the built index.html with the
// route's own title, so that a window opening any route shows its title before a script runs.
function routePages(): Plugin {
  return {
    name: "lumetra-route-pages",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const index = bundle["index.html"];
      if (!index || index.type !== "asset") this.error("the build produced no index.html");
      const html = String(index.source);
      const titled = (title: string) => {
        if (!html.includes("<title>Lumetra</title>")) this.error("index.html lost its title");
        return html.replace("<title>Lumetra</title>", `<title>${title}</title>`);
      };
      for (const route of ROUTES) {
        if (route.file === "index.html") continue;
        this.emitFile({ type: "asset", fileName: route.file, source: titled(route.title) });
      }
      this.emitFile({ type: "asset", fileName: "404.html", source: titled(NOT_FOUND_TITLE) });
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), routePages()],
  resolve: {
    // The dialogs' scroll lock without the style sheet it would add on every open: see the file.
    alias: [
      {
        find: /^react-remove-scroll-bar$/,
        replacement: fileURLToPath(new URL("./src/lib/scroll-lock-bar.ts", import.meta.url)),
      },
      // Its user as the build takes it, the ES modules, whose imports the alias above can reach.
      { find: /^react-remove-scroll$/, replacement: "react-remove-scroll/dist/es2015/index.js" },
    ],
  },
  build: {
    outDir: process.env.LUMETRA_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The export is compiled into the program: no source maps, no inlined assets.
    sourcemap: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // One page environment and module graph per worker rather than per file: setting up jsdom
    // and importing React and the pages again for every file took five sixths of the run.
    isolate: false,
    setupFiles: ["tests/vitest-setup.js"],
    // The scroll lock's stand-in (resolve.alias) reaches the dialogs only through modules the
    // tests load through Vite as the build does, not straight from node_modules.
    server: { deps: { inline: [/radix-ui/, /react-remove-scroll/] } },
    // Generous: the suite shares the machine with the native tests, which can load it heavily.
    testTimeout: 30_000,
  },
});
