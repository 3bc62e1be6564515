import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// The maker's web host is fixed into the page when it is built; it must be one of the hosts that
// the program's content security policy admits for connections, so both read the same setting.
const webHost = (process.env.VORPELL_WEB_HOST ?? "").trim() || "vorpell.app";
if (!/^[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:\d{1,5})?$/i.test(webHost)) {
  throw new Error(`VORPELL_WEB_HOST is not a host name: ${webHost}`);
}

// The page shows the program's version, so it takes it from the application configuration: the
// program's build passes the version it read there, and a build of the page alone reads the same
// document.
function configuredVersion(): string {
  const document = JSON.parse(readFileSync(new URL("../config/vorpell.conf.json", import.meta.url), "utf8"));
  return String(document.version);
}
const version = (process.env.VORPELL_VERSION ?? "").trim() || configuredVersion();
if (!/^\d+\.\d+\.\d+(-[0-9a-z.-]+)?(\+[0-9a-z.-]+)?$/i.test(version)) {
  throw new Error(`VORPELL_VERSION is not a version number: ${version}`);
}

export default defineConfig({
  plugins: [solid()],
  define: {
    __VORPELL_WEB_HOST__: JSON.stringify(webHost),
    __VORPELL_VERSION__: JSON.stringify(version),
  },
  server: { port: 3426, strictPort: true },
  build: {
    // One document, one script, one style sheet: the program embeds exactly these and admits the
    // script by its hash, so nothing may be split off or inlined into the document.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    // Tests that reload the catalogue module to start from a fresh page load also load Solid again.
    onConsoleLog: (log) => !log.includes("multiple instances of Solid"),
  },
});
