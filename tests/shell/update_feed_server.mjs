// The loopback release feed of the update test: latest.json offering 0.4.0 and its package,
// over HTTPS with the certificate the test made.
// Usage: node update_feed_server.mjs <work folder> <port>
import { readFileSync } from "node:fs";
import { createServer } from "node:https";

const [work, port] = process.argv.slice(2);
const base = `https://127.0.0.1:${port}`;
const feed = JSON.stringify({
  version: "0.4.0",
  notes: "A test release.",
  pub_date: "2026-01-01T00:00:00Z",
  platforms: {
    "linux-x86_64": {
      url: `${base}/download/package.zip`,
      signature: readFileSync(`${work}/package.zip.minisig`).toString("base64"),
    },
  },
});
const files = {
  "/releases/latest/download/latest.json": Buffer.from(feed),
  "/download/package.zip": readFileSync(`${work}/package.zip`),
};
createServer({ key: readFileSync(`${work}/tls.key`), cert: readFileSync(`${work}/tls.pem`) },
             (req, res) => {
  console.log(req.method, req.url);
  const body = files[req.url];
  if (!body) { res.writeHead(404).end(); return; }
  res.writeHead(200, { "content-length": body.length }).end(body);
}).listen(Number(port), "127.0.0.1", () => console.log("listening"));
