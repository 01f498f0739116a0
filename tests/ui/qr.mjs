// Reads the studio's pairing QR code back from the screen, as a phone camera
// would: a screenshot of the drawn code, decoded by a QR reader.

import assert from "node:assert/strict";
import path from "node:path";
import { createRequire } from "node:module";

const need = createRequire(path.join(process.env.PELDRA_UI_MODULES, "..", "package.json"));
const jsQR = need("jsqr");
const { PNG } = need("pngjs");

/** The text of the QR code on the page. */
export async function readQr(page) {
  const png = PNG.sync.read(await page.getByTestId("remote-qr").screenshot());
  const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
  assert.ok(code, "the QR code does not decode");
  return code.data;
}
