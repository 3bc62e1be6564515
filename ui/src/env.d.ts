declare const __VORPELL_WEB_HOST__: string;
declare const __VORPELL_VERSION__: string;

interface Window {
  __VORPELL_BRIDGE__?: {
    invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  };
}
