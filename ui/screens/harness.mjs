// Runs the built page in Chromium against a fake program bridge and a fake catalogue host.
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { catalogDocument, coverSvg } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "../dist");
export const RESULTS = resolve(here, "../test-results");
export const WEB_HOST = (process.env.VORPELL_WEB_HOST ?? "").trim() || "vorpell.app";
export const WEB_ORIGIN = `https://${WEB_HOST}`;

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

function fileFor(pathname) {
  // The program serves every path that names no file as the document; so does this server.
  const key = decodeURIComponent(pathname.replace(/\/$/, "")) || "/index.html";
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, "/index.html"]) {
    const path = normalize(join(DIST, candidate));
    if (!path.startsWith(DIST)) continue;
    try {
      if (statSync(path).isFile()) return path;
    } catch {
      // try the next fallback
    }
  }
  return join(DIST, "index.html");
}

/** The policy the program sends with the document, with the bundle admitted by its hash. */
function contentSecurityPolicy() {
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const script = html.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  const digest = createHash("sha256").update(readFileSync(join(DIST, script))).digest("base64");
  return [
    "default-src 'self'",
    `connect-src 'self' ${WEB_ORIGIN} https://www.${WEB_HOST}`,
    "img-src 'self' data:",
    `script-src 'self' 'sha256-${digest}'`,
    "style-src 'self' 'unsafe-inline'",
  ].join("; ") + ";";
}

export async function startStaticServer() {
  const policy = contentSecurityPolicy();
  const server = createServer((request, response) => {
    const path = fileFor(new URL(request.url, "http://127.0.0.1").pathname);
    const headers = { "content-type": TYPES[extname(path)] ?? "application/octet-stream" };
    if (path.endsWith(".html")) headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(path));
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((done) => server.close(done)) };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "dashboard-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    viewport: { width: 760, height: 600 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The program's side of the bridge, as a page script: installed packs, selection, volume and
 * open-at-login, with every call recorded in window.__calls. `fail` maps a command to the error
 * text it answers; `delays` slows a command down by that many milliseconds.
 */
function installFakeBridge(options) {
  const state = {
    sounds: options.sounds ?? [],
    selected: options.selected ?? null,
    volume: options.volume ?? 0.8,
    autoLaunch: false,
  };
  const fail = options.fail ?? {};
  const delays = options.delays ?? {};
  window.__calls = [];
  window.__fake = state;
  const answers = {
    get_sounds: () => state.sounds.map((sound) => ({ ...sound })),
    get_selected_sound: () => state.selected,
    select_sound: ({ sound }) => {
      if (!state.sounds.some((pack) => pack.value === sound)) throw new Error("sound pack not found");
      state.selected = sound;
      return null;
    },
    download_sound: ({ url }) => {
      const id = decodeURIComponent(url.split("/").pop().replace(/\.tar$/, ""));
      if (!state.sounds.some((pack) => pack.name === id)) state.sounds.push({ name: id, value: `/sounds/${id}` });
      return null;
    },
    get_volume: () => state.volume,
    update_volume: ({ volume }) => {
      state.volume = Math.min(1.5, Math.max(0, volume));
      return null;
    },
    preview_pack_sound: () => null,
    preview_catalog_pack: () => null,
    stop_preview: () => null,
    open_sounds_folder: () => null,
    open_external_url: () => null,
    is_auto_launch_enabled: () => state.autoLaunch,
    set_auto_launch: ({ enabled }) => {
      state.autoLaunch = enabled;
      return null;
    },
  };
  window.__VORPELL_BRIDGE__ = {
    async invoke(name, args) {
      window.__calls.push({ name, args });
      await new Promise((done) => setTimeout(done, delays[name] ?? 5));
      if (Object.hasOwn(fail, name)) throw new Error(fail[name]);
      if (!Object.hasOwn(answers, name)) throw new Error(`Command ${name} not found`);
      return answers[name](args);
    },
  };
}

/**
 * Opens the page with a fake program and the fake catalogue host answering `catalog` (null for a
 * host that is down), or what `catalog()` gives at each request.
 */
export async function openDashboard(context, baseUrl, { bridge = {}, catalog = catalogDocument(), scheme = "light" } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme: scheme });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.route(`${WEB_ORIGIN}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    if (pathname === "/packs/catalog.json") {
      const document = typeof catalog === "function" ? catalog() : catalog;
      if (document === null) return route.fulfill({ status: 503, body: "down" });
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(document) });
    }
    const cover = pathname.match(/^\/packs\/(.+)\.webp$/);
    if (cover) return route.fulfill({ status: 200, contentType: "image/svg+xml", body: coverSvg(decodeURIComponent(cover[1])) });
    return route.fulfill({ status: 404, body: "" });
  });
  // Every test starts with empty storage; a reload within the test keeps what the page stored.
  await page.addInitScript(() => {
    if (sessionStorage.getItem("test-storage-cleared")) return;
    localStorage.clear();
    sessionStorage.setItem("test-storage-cleared", "yes");
  });
  await page.addInitScript(installFakeBridge, bridge);
  await page.goto(baseUrl);
  return { page, errors };
}

export const calls = (page) => page.evaluate(() => window.__calls);

/** The words of an element's text that its lines break apart (a word drawn on more than one line). */
export const splitWords = (locator) =>
  locator.evaluate((element) => {
    const split = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const word of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) split.push(word[0]);
      }
    }
    return split;
  });

export async function screenshot(page, name) {
  mkdirSync(RESULTS, { recursive: true });
  await page.screenshot({ path: join(RESULTS, `${name}.png`) });
}

/** Captures the same state in both colour schemes. */
export async function screenshotBoth(page, name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await screenshot(page, `${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}
