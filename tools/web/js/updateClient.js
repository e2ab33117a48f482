// The library's firmware-update HTTP interface: start, status and abort of
// the update of one device on bus 0.
"use strict";
(function (orlix) {
  const { MAX_HTTP_BODY: MAX_IMAGE_BYTES, UPDATE_STATE_NAMES: STATES, MANUFACTURER } = orlix.wire;
  const { UPDATE_PATH_PREFIX, START_VERB, STATUS_VERB, ABORT_VERB } = orlix.wire;
  const RUNNING = STATES.indexOf("Running");
  const SUCCEEDED = STATES.indexOf("Succeeded");

  function updateUrl(base, deviceId, verb) {
    return `${base}${UPDATE_PATH_PREFIX}/0/${deviceId >>> 0}/${verb}`;
  }

  async function post(url, body) {
    const reply = await fetch(url, { method: "POST", body });
    return { status: reply.status, text: await reply.text() };
  }

  // Sends the image as it is: a file from a picker goes with its own content
  // type. Resolves to null once the update runs, else to the reason it did not
  // start; rejects when the library cannot be reached.
  async function startUpdate(base, deviceId, image) {
    if (image.size > MAX_IMAGE_BYTES) {
      return `the image has ${image.size} bytes; the library takes at most ${MAX_IMAGE_BYTES}`;
    }
    const { status, text } = await post(updateUrl(base, deviceId, START_VERB), image);
    if (status === 200 && text === ":3c") return null;
    if (status === 400) {
      return `refused: the library updates devices of manufacturer ${MANUFACTURER} on bus 0 only`;
    }
    return `refused: HTTP ${status} ${text}`.trim();
  }

  async function abortUpdate(base, deviceId) {
    return post(updateUrl(base, deviceId, ABORT_VERB));
  }

  // The status record: {state, written, pctProgress, speed}.
  async function updateStatus(base, deviceId) {
    const reply = await fetch(updateUrl(base, deviceId, STATUS_VERB));
    if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
    return reply.json();
  }

  orlix.updateClient = { MAX_IMAGE_BYTES, STATES, RUNNING, SUCCEEDED, startUpdate, abortUpdate, updateStatus };
})((globalThis.orlix ??= {}));
