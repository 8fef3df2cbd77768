// hls.js's light build (no subtitles, alternate audio or DRM, which a filmed
// road has none of) ships without types of its own; its interface is the
// full build's.
declare module "hls.js/light" {
  import Hls from "hls.js";
  export default Hls;
}
