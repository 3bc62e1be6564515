export type CommandResult<T = unknown> =
  | { status: "ok"; data: T }
  | { status: "error"; error: string };

export interface SoundOption {
  name: string;
  value: string;
}

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Calls one program command through the bridge. Never throws: a refusal of the bridge, a failed
 * command or a missing bridge all come back as an "error" result carrying the text to show.
 */
export async function callCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<CommandResult<T>> {
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  try {
    const bridge = window.__VORPELL_BRIDGE__;
    if (!bridge) throw new Error("the program's command bridge is not available");
    const data = (await bridge.invoke(name, sent)) as T;
    return { status: "ok", data };
  } catch (reason) {
    return { status: "error", error: errorText(reason) };
  }
}

/** The answer of a successful call; a failed call becomes an error carrying its text. */
export function unwrapResult<T>(result: CommandResult<T>): T {
  if (result.status === "error") throw new Error(result.error);
  return result.data;
}

export const commandClient = {
  isAutoLaunchEnabled: () => callCommand<boolean>("is_auto_launch_enabled"),
  setAutoLaunch: (enabled: boolean) => callCommand<null>("set_auto_launch", { enabled }),
  downloadSound: (url: string) => callCommand<null>("download_sound", { url }),
  openExternalUrl: (url: string) => callCommand<null>("open_external_url", { url }),
  openSoundsFolder: () => callCommand<null>("open_sounds_folder"),
  getSounds: () => callCommand<SoundOption[]>("get_sounds"),
  getSelectedSound: () => callCommand<string | null>("get_selected_sound"),
  selectSound: (sound: string) => callCommand<null>("select_sound", { sound }),
  previewPackSound: () => callCommand<null>("preview_pack_sound"),
  previewCatalogPack: (id: string) => callCommand<null>("preview_catalog_pack", { id }),
  stopPreview: () => callCommand<null>("stop_preview"),
  getVolume: () => callCommand<number | null>("get_volume"),
  updateVolume: (volume: number) => callCommand<null>("update_volume", { volume }),
};

export type CommandClient = typeof commandClient;
