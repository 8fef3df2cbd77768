// Which engine plays a filmed road's picture, and the texts of its failures
// (details for the ride screen's error, never shown alone).

export type Engine = "direct" | "native" | "hls" | "none";

export interface EngineAbilities {
  native_hls: boolean;
  apple_webkit: boolean;
  mse: boolean;
  // The address is a local file served through the shell's asset scope.
  local_asset: boolean;
}

export function is_playlist(url: string): boolean {
  let path = url;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split(/[?#]/)[0];
  }
  return path.endsWith(".m3u8");
}

export function choose_engine(url: string, can: EngineAbilities): Engine {
  if (!is_playlist(url)) return "direct";
  if (can.native_hls && can.apple_webkit && !(can.local_asset && can.mse)) return "native";
  if (can.mse) return "hls";
  if (can.native_hls) return "native";
  return "none";
}

export const NO_ENGINE = "this webview can play neither native HLS nor Media Source Extensions";
export const NOT_BUFFERED = "the video did not buffer in time";

export function hls_error_text(type: string, details: string, status?: number | null): string {
  const code = typeof status === "number" && status > 0 ? ` (HTTP ${status})` : "";
  return `${type}: ${details}${code}`;
}
export const native_error_text = (code: number | undefined) => `native HLS: media error ${code ?? 0}`;
export const direct_error_text = (video_url: string) => `the footage at ${video_url} could not be loaded`;
export const playlist_status_text = (status: number) => `the playlist answered ${status}`;
