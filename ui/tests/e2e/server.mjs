// A static server over a page export that resolves requests the way the window shell's page
// protocol does: the export is read once into a table keyed by "/" + relative path, and a request
// is looked up in it (never on disk) with the same fallbacks, so that browser tests see the
// same page for an address as the program's windows do. Binds 127.0.0.1 on a free port.
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, relative, sep } from "node:path";

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export function mimeOf(key) {
  return MIME[extname(key).toLowerCase()] ?? "application/octet-stream";
}

export function readTable(root) {
  const table = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile())
        table.set("/" + relative(root, full).split(sep).join("/"), readFileSync(full));
    }
  };
  walk(root);
  return table;
}

// Percent-decodes to bytes, then reads them as UTF-8 with replacement characters, so that a bad
// escape or an invalid sequence never fails the request.
function percentDecode(text) {
  const bytes = [];
  for (let i = 0; i < text.length;) {
    const hex = text.slice(i + 1, i + 3);
    if (text[i] === "%" && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 3;
    } else {
      const code = text.codePointAt(i);
      const char = String.fromCodePoint(code);
      bytes.push(...Buffer.from(char, "utf8"));
      i += char.length;
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

// The table key that answers a request path (without its query), or undefined when even the
// last fallback is missing from the table.
export function resolveKey(table, requestPath) {
  let path = requestPath.endsWith("/") ? requestPath.slice(0, -1) : requestPath;
  path = percentDecode(path);
  path = path === "" ? "index.html" : path.replace(/^\//, "");
  for (const candidate of [path, path + ".html", path + "/index.html", "index.html"]) {
    if (table.has("/" + candidate)) return "/" + candidate;
  }
  return undefined;
}

// A 1 x 1 grey PNG: what the pictures' scheme answers for every picture the pages ask for.
const PICTURE = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b55" +
    "0000000a49444154789c636800000082008177cd72b60000000049454e44ae426082",
  "hex",
);

// Answers a request of the pictures' scheme (asset://localhost/<encoded path>) as the shell's
// asset protocol would for a granted picture; anything else is not found. For a browser
// context's route of /^asset:/.
export async function answerAsset(route) {
  const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
  if (/\.(jpe?g|png|gif|bmp|tiff?|webp)$/i.test(path)) {
    await route.fulfill({ status: 200, contentType: "image/png", body: PICTURE });
  } else {
    await route.fulfill({ status: 404, body: "" });
  }
}

// Serves `root` until close(); resolves to { url, close }.
export async function serveExport(root) {
  const table = readTable(root);
  const server = createServer((req, res) => {
    const path = (req.url ?? "/").split(/[?#]/, 1)[0];
    const key = resolveKey(table, path);
    if (key === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": mimeOf(key), "cache-control": "no-store" });
    res.end(table.get(key));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
