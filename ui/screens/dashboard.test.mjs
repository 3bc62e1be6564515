import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { catalogDocument } from "./fixtures.mjs";
import { calls, launchBrowser, openDashboard, screenshotBoth, splitWords, startStaticServer } from "./harness.mjs";

// The version the page was built with: the configuration document's, as the build reads it.
const VERSION = JSON.parse(readFileSync(new URL("../../config/vorpell.conf.json", import.meta.url), "utf8")).version;

let server;
let browser;

before(async () => {
  server = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const INSTALLED = [
  { name: "crisp-click-bright", value: "/sounds/crisp-click-bright" },
  { name: "creamy-thock-smooth", value: "/sounds/creamy-thock-smooth" },
  { name: "nk-cream-abs", value: "/sounds/nk-cream-abs" },
];

const open = (options) => openDashboard(browser.context, server.url, options);
const named = (list, name) => list.filter((call) => call.name === name);

test("first run installs the starter pack and selects it", async () => {
  const { page, errors } = await open({ bridge: { delays: { download_sound: 700 } } });
  const panel = page.getByRole("region", { name: "Pick a sound" });
  await panel.getByText("Getting a free pack").waitFor();
  // The starter pack is the first free pack with an archive in the served order: a clicky one.
  assert.equal(await panel.getByRole("button", { name: "Clicky" }).getAttribute("aria-pressed"), "true");
  const saving = panel.getByRole("button", { name: /Saving…/ });
  assert.equal(await saving.isDisabled(), true);
  await screenshotBoth(page, "first-run-installing");

  await page.getByRole("region", { name: "Current pack" }).getByRole("heading", { name: "Crisp Click Bright" }).waitFor();
  const made = await calls(page);
  assert.deepEqual(named(made, "download_sound").map((call) => call.args), [
    { url: "https://cdn.example.test/packs/crisp-click-bright.tar" },
  ]);
  assert.deepEqual(named(made, "select_sound").map((call) => call.args), [{ sound: "/sounds/crisp-click-bright" }]);
  assert.ok(named(made, "preview_pack_sound").length >= 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("first run picks a character by keyboard and previews and downloads its pack", async () => {
  const { page, errors } = await open({ catalog: { schemaVersion: 2, packs: [] } });
  // With an empty catalogue the starter flow ends idle and the picker still works.
  const panel = page.getByRole("region", { name: "Pick a sound" });
  await panel.getByText("No packs yet").waitFor();
  await page.close();

  const second = await open({ bridge: { fail: { download_sound: "download refused" } } });
  const view = second.page.getByRole("region", { name: "Pick a sound" });
  await view.getByText("Free pack didn't download").waitFor();
  await second.page.keyboard.press("ArrowLeft");
  assert.equal(await view.getByRole("button", { name: "FX" }).getAttribute("aria-pressed"), "true");
  await view.getByText("Arcade Key Blips").waitFor();
  await second.page.keyboard.press(" ");
  await view.getByRole("button", { name: "Stop preview of Arcade Key Blips" }).waitFor();
  await second.page.keyboard.press("Enter");
  await second.page.getByRole("alert").filter({ hasText: "Arcade Key Blips didn't download" }).waitFor();
  await screenshotBoth(second.page, "first-run-failed");
  const made = await calls(second.page);
  assert.deepEqual(named(made, "preview_catalog_pack").map((call) => call.args), [{ id: "arcade-key-blips" }]);
  assert.deepEqual(named(made, "download_sound").at(-1).args, { url: "https://cdn.example.test/packs/arcade-key-blips.tar" });
  assert.deepEqual([...errors, ...second.errors], []);
  await second.page.close();
});

test("home screen shows the current pack and drives pack and volume from the keyboard", async () => {
  const { page, errors } = await open({
    bridge: { sounds: INSTALLED, selected: "/sounds/creamy-thock-smooth", volume: 0.8 },
  });
  const panel = page.getByRole("region", { name: "Current pack" });
  await panel.getByRole("heading", { name: "Creamy Thock Smooth" }).waitFor();
  await panel.getByText("Deep, round and lubed").waitFor();
  assert.equal(await page.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow"), "80");
  await page.getByText("A new look, shortcuts and Settings").waitFor();
  await screenshotBoth(page, "home");
  // At the window's opening size the name needs more than one line, and each word stays whole.
  await page.setViewportSize({ width: 720, height: 640 });
  const heading = panel.getByRole("heading");
  assert.deepEqual(await splitWords(heading), []);
  assert.ok(await heading.evaluate((h) => h.clientHeight > 1.5 * parseFloat(getComputedStyle(h).lineHeight)));
  await page.setViewportSize({ width: 760, height: 600 });

  await page.keyboard.press("ArrowRight");
  await panel.getByRole("heading", { name: "NK Cream ABS" }).waitFor();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow"), "90");
  await page.waitForFunction(() => window.__calls.some((call) => call.name === "update_volume"));
  const made = await calls(page);
  assert.deepEqual(named(made, "select_sound").map((call) => call.args), [{ sound: "/sounds/nk-cream-abs" }]);
  assert.deepEqual(named(made, "update_volume").map((call) => call.args), [{ volume: 0.9 }]);

  // The notice stays hidden for this version once hidden.
  await page.getByRole("button", { name: "Hide update" }).click();
  await page.reload();
  await panel.getByRole("heading").first().waitFor();
  assert.equal(await page.getByText("A new look, shortcuts and Settings").count(), 0);

  // Clicking a key hint acts like the key.
  await page.getByRole("button", { name: "pack →" }).click();
  await page.waitForFunction(() => window.__calls.filter((call) => call.name === "select_sound").length === 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("packs screen: shelves, search, cards, preview and download by keyboard", async () => {
  const { page, errors } = await open({
    bridge: { sounds: INSTALLED.slice(0, 2), selected: "/sounds/crisp-click-bright", delays: { download_sound: 400 } },
  });
  await page.getByRole("region", { name: "Current pack" }).getByRole("heading", { name: "Crisp Click Bright" }).waitFor();
  await page.keyboard.press("/");
  const search = page.getByRole("searchbox", { name: "Search packs" });
  await search.waitFor();
  assert.equal(await search.evaluate((element) => element === document.activeElement), true);
  assert.equal(await search.getAttribute("placeholder"), "Search 11 packs");
  // The current pack's character opens first.
  const shelves = page.getByRole("group", { name: "Sound character" });
  assert.equal(await shelves.getByRole("button", { name: "Clicky" }).getAttribute("aria-pressed"), "true");
  await page.getByText("3 packs · 2 free").waitFor();
  await page.locator(".cover-image").first().waitFor();
  await screenshotBoth(page, "packs-clicky");

  await search.fill("  THOCK ");
  await page.getByText("2 results").waitFor();
  await screenshotBoth(page, "packs-search");
  await search.fill("zzz");
  await page.getByRole("heading", { name: 'No packs match "zzz"' }).waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await search.inputValue(), "");

  // Down leaves the field with the first card selected; arrows move, Tab changes the shelf.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Tab");
  assert.equal(await shelves.getByRole("button", { name: "Thocky" }).getAttribute("aria-pressed"), "true");
  // Thocky in browse order: the paid Walnut Thock, then the installed Creamy Thock Smooth.
  await page.keyboard.press(" ");
  await page.getByRole("button", { name: "Stop preview of Walnut Thock" }).waitFor();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  await page.getByText("In use").waitFor();
  await page.keyboard.press("Tab");
  assert.equal(await shelves.getByRole("button", { name: "Tactile" }).getAttribute("aria-pressed"), "true");
  await page.keyboard.press("Enter");
  await page.getByText("Saving…").waitFor();
  await screenshotBoth(page, "packs-downloading");
  await page.getByText("Installed").waitFor();

  await page.keyboard.press("Escape");
  await page.getByRole("region", { name: "Current pack" }).getByRole("heading", { name: "Creamy Thock Smooth" }).waitFor();
  const made = await calls(page);
  assert.deepEqual(named(made, "preview_catalog_pack").map((call) => call.args), [{ id: "walnut-thock" }]);
  assert.deepEqual(named(made, "select_sound").map((call) => call.args), [{ sound: "/sounds/creamy-thock-smooth" }]);
  assert.deepEqual(named(made, "download_sound").map((call) => call.args), [
    { url: "https://cdn.example.test/packs/bump-brown.tar" },
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("settings sheet traps focus, closes on Escape and switches open at login", async () => {
  const { page, errors } = await open({
    bridge: { sounds: INSTALLED, selected: INSTALLED[0].value, delays: { set_auto_launch: 400 } },
  });
  const change = page.getByRole("button", { name: /Change pack/ });
  await change.focus();
  await page.keyboard.press("Control+,");
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.waitFor();
  // The page behind is inert while the sheet is open.
  assert.equal(await page.locator(".main").getAttribute("inert"), "");
  const focusedName = () => page.evaluate(() => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label"));
  assert.equal(await focusedName(), "OFF");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedName(), "Close");
  await page.keyboard.press("Tab");
  assert.equal(await focusedName(), "OFF");

  // While the change runs both buttons refuse presses, and the focus stays where the keyboard left it.
  const toggle = sheet.getByRole("group", { name: "Open at login" }).getByRole("button");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space");
  assert.equal(await sheet.getByRole("button", { name: "ON", exact: true }).getAttribute("aria-pressed"), "true");
  assert.equal(await focusedName(), "ON");
  assert.deepEqual(await toggle.evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-disabled"))), ["true", "true"]);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Space");
  assert.equal(await focusedName(), "OFF");
  await page.waitForFunction(() => window.__calls.filter((call) => call.name === "is_auto_launch_enabled").length === 2);
  assert.equal(await sheet.getByRole("button", { name: "ON", exact: true }).getAttribute("aria-pressed"), "true");
  assert.equal(await focusedName(), "OFF");
  await sheet.getByText(`Vorpell v${VERSION}`).waitFor();
  await screenshotBoth(page, "settings");

  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("change-pack")), true);
  const made = await calls(page);
  assert.deepEqual(named(made, "set_auto_launch").map((call) => call.args), [{ enabled: true }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("failures show as toasts that follow the sheet", async () => {
  const { page, errors } = await open({
    bridge: {
      sounds: INSTALLED,
      selected: INSTALLED[0].value,
      fail: {
        open_sounds_folder: "failed to open the sounds folder",
        // Long enough to need several lines in the toast's details.
        open_external_url:
          "link refused: the address of the changes page names a host that this program does not open for the page, so no browser was started and nothing else changed on this computer; try again after the next update",
        set_auto_launch: "start-up entry is read-only",
      },
    },
    catalog: null,
  });
  await page.getByRole("region", { name: "Current pack" }).getByRole("heading", { name: "Crisp Click Bright" }).waitFor();
  await page.getByRole("button", { name: "What's new" }).click();
  const toast = page.getByRole("alert").filter({ hasText: "Link didn't open" });
  await toast.waitFor();
  await toast.getByText("Details").click();
  const details = toast.getByText("link refused");
  await details.waitFor();
  assert.deepEqual(await splitWords(details), []);
  await screenshotBoth(page, "home-toast");

  await page.keyboard.press("Control+,");
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.getByRole("alert").filter({ hasText: "Link didn't open" }).waitFor();
  await sheet.getByRole("button", { name: "Open" }).first().click();
  await sheet.getByRole("alert").filter({ hasText: "Sounds folder didn't open" }).waitFor();
  // A failure with a retry stays until used, in the sheet and back on the screen.
  await sheet.getByRole("button", { name: "ON", exact: true }).click();
  const retryToast = (scope) => scope.getByRole("alert").filter({ hasText: "Auto launch didn't change" });
  await retryToast(sheet).waitFor();
  assert.equal(await sheet.getByRole("button", { name: "OFF", exact: true }).getAttribute("aria-pressed"), "true");
  await screenshotBoth(page, "settings-toast");
  await sheet.getByRole("button", { name: "Close" }).click();
  await retryToast(page).waitFor();
  await page.getByRole("alert").filter({ hasText: "Link didn't open" }).waitFor({ state: "detached", timeout: 5000 });
  await retryToast(page).getByRole("button", { name: "Retry" }).click();
  await page.waitForFunction(() => window.__calls.filter((call) => call.name === "set_auto_launch").length === 2);
  await retryToast(page).waitFor();
  assert.equal(await retryToast(page).count(), 1);
  await retryToast(page).getByRole("button", { name: "Dismiss notification" }).click();
  await retryToast(page).waitFor({ state: "detached" });

  // The catalogue host is down: the packs screen says so and still lists the installed packs.
  await page.keyboard.press("/");
  await page.getByRole("group", { name: "Sound character" }).getByRole("button", { name: "Clicky" }).click();
  await page.getByRole("heading", { name: "Pack list didn't load" }).waitFor();
  await page.getByText("Can't reach vorpell.app right now. Installed packs still play.").waitFor();
  await screenshotBoth(page, "packs-offline");
  await page.getByRole("group", { name: "Sound character" }).getByRole("button", { name: "Yours" }).click();
  await page.getByText("3 packs installed").waitFor();
  await page.getByTitle("NK Cream ABS").waitFor();
  await screenshotBoth(page, "packs-yours");
  assert.deepEqual(errors.filter((text) => !text.includes("503")), []);
  await page.close();
});

test("coming back online loads a catalogue that failed", async () => {
  let hostUp = false;
  let fetches = 0;
  const { page, errors } = await open({
    bridge: { sounds: INSTALLED, selected: INSTALLED[0].value },
    catalog: () => (fetches++, hostUp ? catalogDocument() : null),
  });
  const panel = page.getByRole("region", { name: "Current pack" });
  await panel.getByRole("heading", { name: "Crisp Click Bright" }).waitFor();
  await page.waitForFunction(() => document.querySelector(".frame")?.dataset.theme === "none");
  hostUp = true;
  await browser.context.setOffline(true);
  await panel.getByText("Offline").waitFor();
  await browser.context.setOffline(false);
  // The catalogue names the pack's character, which colours the window.
  await panel.getByText("Clicky").waitFor();
  assert.equal(await page.locator(".frame").getAttribute("data-theme"), "clicky");
  assert.equal(await panel.getByText("Offline").count(), 0);
  assert.equal(fetches, 2);
  assert.deepEqual(errors.filter((text) => !text.includes("503")), []);
  await page.close();
});
