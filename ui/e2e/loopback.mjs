// The program's outside services, all pointed at a closed port on loopback:
// a run never reaches beyond this machine, and every such call fails fast.
const closed = "https://127.0.0.1:9";
export const LOOPBACK_ENV = {
  QUILLMOST_UPDATE_HOST: closed,
  QUILLMOST_DIRECTORY_URL: `${closed}/api/`,
  QUILLMOST_FOOTFALL_ENDPOINT: `${closed}/api/send`,
  QUILLMOST_FEEDBACK_URL: `${closed}/api/v1/ingest`,
};
