import { describe, expect, it } from "vitest";
import { firstRunAction, firstRunTape, homeTitle, type FirstRunState } from "../src/home";
import type { StarterState } from "../src/packs";

describe("homeTitle", () => {
  it.each([
    [true, true, "failed", "Loading packs"],
    [true, false, "idle", "Pack list didn't load"],
    [true, false, "failed", "Pack list didn't load"],
    [false, true, "failed", "Free pack didn't load"],
    [false, false, "failed", "Free pack didn't load"],
    [false, false, "installing", "Pick a pack to start"],
    [false, true, "done", "Pick a pack to start"],
  ] as [boolean, boolean, StarterState, string][])(
    "list errored %s, loading %s, starter %s: %s",
    (errored, loading, starter, title) => {
      expect(homeTitle({ errored, loading }, starter)).toBe(title);
    },
  );
});

describe("first-run action and tape", () => {
  const base: FirstRunState = {
    shown: { id: "click", free: true },
    starter: "idle",
    starterId: "click",
    downloadingId: undefined,
    downloadingName: undefined,
  };
  const fx = { id: "zap", free: true };

  it.each([
    ["nothing running", {}, "download", "No packs yet", false],
    ["the starter flow installs the shown pack", { starter: "installing" }, "saving", "Getting a free pack", false],
    ["the starter flow installs another pack", { starter: "installing", shown: fx }, "download", "Getting a free pack", false],
    ["the shown pack downloads", { downloadingId: "click" }, "saving", "No packs yet", false],
    ["another pack downloads", { downloadingId: "zap", downloadingName: "Zap" }, "busy", "Saving Zap…", false],
    ["a pack unknown to the catalogue downloads", { downloadingId: "gone" }, "busy", "Saving gone…", false],
    ["the starter flow and another download run", { starter: "installing", shown: fx, downloadingId: "zap" }, "saving", "Getting a free pack", false],
    ["the starter flow failed", { starter: "failed" }, "download", "Free pack didn't download", true],
    ["the starter flow failed, another pack shown", { starter: "failed", shown: fx }, "download", "No packs yet", false],
    ["the starter flow failed, no shown pack", { starter: "failed", shown: undefined }, undefined, "Free pack didn't download", true],
    ["a download runs after the starter flow failed", { starter: "failed", downloadingId: "zap", downloadingName: "Zap" }, "busy", "Saving Zap…", false],
    ["the shown pack is not free", { shown: { id: "paid", free: false }, downloadingId: "zap" }, undefined, "Saving zap…", false],
  ] as [string, Partial<FirstRunState>, string | undefined, string, boolean][])(
    "%s",
    (_case, change, action, message, retryStarter) => {
      const state = { ...base, ...change };
      expect(firstRunAction(state)).toBe(action);
      expect(firstRunTape(state)).toEqual({ message, retryStarter });
    },
  );
});
