import { afterEach, describe, expect, it } from "vitest";
import { callCommand, commandClient, unwrapResult } from "../src/commands";

afterEach(() => {
  delete window.__VORPELL_BRIDGE__;
});

describe("callCommand", () => {
  it.each([
    ["an Error", () => Promise.reject(new Error("Command Get_Sounds not found")), "Command Get_Sounds not found"],
    ["a plain text", () => Promise.reject("volume must be finite"), "volume must be finite"],
    ["a throw inside invoke", () => { throw new Error("bridge gone"); }, "bridge gone"],
  ])("turns %s into an error result instead of throwing", async (_case, invoke, text) => {
    window.__VORPELL_BRIDGE__ = { invoke: invoke as never };
    await expect(callCommand("get_sounds")).resolves.toEqual({ status: "error", error: text });
  });

  it("answers an error result when there is no bridge at all", async () => {
    const result = await callCommand("get_volume");
    expect(result.status).toBe("error");
  });

  it("sends the argument keys of each method and leaves absent values out", async () => {
    const sent: [string, Record<string, unknown>][] = [];
    window.__VORPELL_BRIDGE__ = {
      invoke: async (name, args) => {
        sent.push([name, args]);
        return null;
      },
    };
    await commandClient.downloadSound("https://example.test/a.tar");
    await commandClient.selectSound("/sounds/a");
    await commandClient.setAutoLaunch(false);
    await commandClient.updateVolume(0.8);
    await commandClient.getSounds();
    await callCommand("preview_catalog_pack", { id: undefined });
    expect(sent).toEqual([
      ["download_sound", { url: "https://example.test/a.tar" }],
      ["select_sound", { sound: "/sounds/a" }],
      ["set_auto_launch", { enabled: false }],
      ["update_volume", { volume: 0.8 }],
      ["get_sounds", {}],
      ["preview_catalog_pack", {}],
    ]);
  });
});

describe("unwrapResult", () => {
  it("gives the data of a success and throws the text of a failure", () => {
    expect(unwrapResult({ status: "ok", data: [1] })).toEqual([1]);
    expect(() => unwrapResult({ status: "error", error: "error when get soundpack" })).toThrow(
      new Error("error when get soundpack"),
    );
  });
});
