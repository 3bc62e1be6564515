#!/usr/bin/env bash
# The dashboard page: type check, logic tests, production build, then the screens in Chromium
# against the built page. Any failure fails the check.
set -euo pipefail
cd "$(dirname "$0")/../../ui"

if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

npm run --silent typecheck
npm run --silent test:unit
npm run --silent build
npm run --silent test:screens

# The program embeds these files Brotli-compressed with a 22-bit window; report both sizes.
node --input-type=module -e '
import { readFileSync, readdirSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";
const files = ["index.html", ...readdirSync("dist/assets").map((name) => `assets/${name}`)];
console.log("ui: bundle sizes (plain / brotli bytes)");
for (const file of files) {
  const plain = readFileSync(`dist/${file}`);
  const packed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  });
  console.log(`  ${file.padEnd(32)} ${String(plain.length).padStart(7)} / ${String(packed.length).padStart(6)}`);
}
'
