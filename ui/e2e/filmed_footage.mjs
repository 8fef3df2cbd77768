// The picture of the filmed test roads, made here with ffmpeg: a grey test
// picture (so that colours on a screenshot are the figures') as an HLS road
// of two variants, 180 and 90 lines, H.264 in fMP4, one-second segments.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import tls from "node:tls";

// The video host stand-in's key, for the browser to trust it by: the host's
// certificate is first checked against the authority the stand-in made, and
// the browser then takes that key and no other (its SPKI hash, as
// --ignore-certificate-errors-spki-list wants it).
export function host_key_pin(base, authority) {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: hostname, port: Number(port), ca: readFileSync(authority) }, () => {
      const key = socket.getPeerX509Certificate().publicKey.export({ type: "spki", format: "der" });
      socket.end();
      resolve(createHash("sha256").update(key).digest("base64"));
    });
    socket.on("error", reject);
  });
}

// Writes master.m3u8 and its variants into `folder`; answers null or what went wrong.
export function make_hls_road(folder, seconds) {
  mkdirSync(folder, { recursive: true });
  const made = spawnSync(
    "ffmpeg",
    [
      "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", `testsrc=size=320x180:rate=25:duration=${seconds}`,
      "-filter_complex", "[0:v]hue=s=0,split=2[a][b];[b]scale=160:90[b2]", "-map", "[a]", "-map", "[b2]",
      "-c:v", "libx264", "-preset", "ultrafast", "-b:v:0", "300k", "-b:v:1", "100k", "-g", "25", "-keyint_min", "25",
      "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
      "-hls_segment_type", "fmp4", "-var_stream_map", "v:0 v:1", "-master_pl_name", "master.m3u8",
      "-hls_segment_filename", "v%v/seg%d.m4s", "v%v/index.m3u8",
    ],
    { cwd: folder, encoding: "utf8" },
  );
  return made.status === 0 ? null : String(made.error ?? made.stderr);
}
