// The loopback release feed of the update test: latest.json offering 0.4.0 and its package,
// over HTTPS with the certificate the test made, on a port of the kernel's choice. Prints
// "listening PORT" once it listens.
// Usage: node update_feed_server.mjs <work folder>
import { readFileSync } from "node:fs";
import { createServer } from "node:https";

const [work] = process.argv.slice(2);
let files = {};
const server = createServer(
  { key: readFileSync(`${work}/tls.key`), cert: readFileSync(`${work}/tls.pem`) },
  (req, res) => {
    console.log(req.method, req.url);
    const body = files[req.url];
    if (!body) { res.writeHead(404).end(); return; }
    res.writeHead(200, { "content-length": body.length }).end(body);
  });
server.listen(0, "127.0.0.1", () => {
  const { port } = server.address();
  const feed = JSON.stringify({
    version: "0.4.0",
    notes: "A test release.",
    pub_date: "2026-01-01T00:00:00Z",
    platforms: {
      "linux-x86_64": {
        url: `https://127.0.0.1:${port}/download/package.zip`,
        signature: readFileSync(`${work}/package.zip.minisig`).toString("base64"),
      },
    },
  });
  files = {
    "/releases/latest/download/latest.json": Buffer.from(feed),
    "/download/package.zip": readFileSync(`${work}/package.zip`),
  };
  console.log(`listening ${port}`);
});
