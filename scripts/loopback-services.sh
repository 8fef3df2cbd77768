# Sourced by the scripts that start the program (run, benchmarks, end-to-end
# tests): every outside service the program knows, unless the caller already
# points it somewhere, goes to a closed loopback port (9, where nothing
# listens, so each call is refused at once) or, for sign-in, to the stand-in
# issuer's address. Nothing the program does from these scripts leaves the
# machine.
closed_loopback="127.0.0.1:9"
export QUILLMOST_UPDATE_HOST="${QUILLMOST_UPDATE_HOST:-https://$closed_loopback}"
export QUILLMOST_FOOTFALL_ENDPOINT="${QUILLMOST_FOOTFALL_ENDPOINT:-https://$closed_loopback/api/send}"
export QUILLMOST_FEEDBACK_URL="${QUILLMOST_FEEDBACK_URL:-https://$closed_loopback/api/v1/ingest}"
export QUILLMOST_DIRECTORY_URL="${QUILLMOST_DIRECTORY_URL:-https://$closed_loopback}"
# The video host of filmed roads (it also enters the page's policy).
export QUILLMOST_VIDEO_HOST="${QUILLMOST_VIDEO_HOST:-https://$closed_loopback}"
export QUILLMOST_ISSUER="${QUILLMOST_ISSUER:-https://127.0.0.1:8443}"
unset closed_loopback
