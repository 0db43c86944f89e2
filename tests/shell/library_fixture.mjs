// What the library test lays out besides its pictures and video: a one-page PDF with a word in
// it, the stand-in embedding model as the installed compact variant (every file of exactly the
// size the program expects of the real one), and settings.json naming the library folder, in the
// file layout the program writes. The XDG folders come from the environment. With "people" as
// the third argument the settings have People on.
// Usage: node library_fixture.mjs <library folder> <stand-in model folder> [people]
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { SETTINGS } from "../../ui/tests/e2e/support.mjs";

const [library, models, people] = process.argv.slice(2);
const appId = "app.lumetra.Lumetra";

// One US Letter page with `lines` in Helvetica, the cross-reference offsets computed.
function pdf(lines) {
  const content =
    "BT /F1 14 Tf 18 TL 72 720 Td " + lines.map((l) => `(${l}) Tj T* `).join("") + "ET";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " +
      "/Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

writeFileSync(join(library, "harbor notes.pdf"),
              pdf(["Notes from the harbor", "Boats leave at dawn."]));

// A protobuf varint.
function varint(n) {
  const bytes = [];
  for (; n >= 0x80; n = Math.floor(n / 0x80)) bytes.push((n % 0x80) | 0x80);
  bytes.push(n);
  return Buffer.from(bytes);
}

// The model grown to `size` bytes by a trailing doc_string (field 6 of ModelProto), which the
// runtime reads past; a repeated string field keeps the last value, so the graph is untouched.
function padOnnx(model, size) {
  for (let n = size - model.length - 2; n > 0; --n) {
    const field = Buffer.concat([Buffer.from([0x32]), varint(n), Buffer.alloc(n, 0x20)]);
    if (model.length + field.length === size) return Buffer.concat([model, field]);
  }
  throw new Error(`cannot pad a model of ${model.length} bytes to ${size}`);
}

// A JSON text grown to `size` bytes with trailing blanks.
function padJson(text, size) {
  if (text.length > size) throw new Error(`${text.length} bytes do not fit in ${size}`);
  return Buffer.concat([text, Buffer.alloc(size - text.length, 0x20)]);
}

const dataRoot = join(process.env.XDG_DATA_HOME, appId);
const modelDir = join(dataRoot, "models", "embeddinggemma-2");
mkdirSync(join(modelDir, "onnx"), { recursive: true });
const shared = [
  ["config.json", 5031],
  ["config_sentence_transformers.json", 1565],
  ["preprocessor_config.json", 560],
  ["processor_config.json", 1788],
  ["tokenizer.json", 32170510],
  ["tokenizer_config.json", 1599],
];
for (const [name, size] of shared) {
  const text = name === "tokenizer.json"
    ? readFileSync(join(models, "stand_in_tokenizer.json"))
    : Buffer.from("{}");
  writeFileSync(join(modelDir, name), padJson(text, size));
}
writeFileSync(join(modelDir, "onnx/model_q4.onnx"),
              padOnnx(readFileSync(join(models, "text.onnx")), 490742));
writeFileSync(join(modelDir, "onnx/vision_encoder_q4.onnx"),
              padOnnx(readFileSync(join(models, "vision.onnx")), 159400));
// The weights are never read by the stand-ins: sparse files of the right size.
for (const [name, size] of [["onnx/model_q4.onnx_data", 174028800],
                            ["onnx/vision_encoder_q4.onnx_data", 108957696]]) {
  writeFileSync(join(modelDir, name), "");
  truncateSync(join(modelDir, name), size);
}

// The default settings, as the program writes them, with the library folder added.
const settings = {
  ...SETTINGS,
  peopleEnabled: people === "people",
  folders: [{
    id: randomUUID(),
    path: library,
    addedAt: Math.floor(Date.now() / 1000),
    modelVariant: null,
    imageDetail: null,
    volume: null,
    people: true,
    peopleVideos: "default",
  }],
};
const configDir = join(process.env.XDG_CONFIG_HOME, appId);
mkdirSync(configDir, { recursive: true, mode: 0o700 });
writeFileSync(join(configDir, "settings.json"), JSON.stringify(settings, null, 2));
