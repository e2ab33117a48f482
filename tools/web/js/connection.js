// The WebSocket to the bridge: decodes every frame mirror message for the
// panels, sends frames, and reconnects by itself after a drop, waiting a
// little longer after each failed try.
"use strict";
(function (orlix) {
  const FIRST_RETRY_MS = 1000;
  const LAST_RETRY_MS = 8000;

  // Why a connection ended, in words, from its close event.
  function closeReason(event, wasOpen) {
    if (!wasOpen) return "no answer";
    if (event.code === 1001) return "the library stopped";
    if (event.code === 1009) return "the library refused a message that was too long";
    if (event.code === 1006) return "the connection broke";
    return `closed with status ${event.code}${event.reason ? ` "${event.reason}"` : ""}`;
  }

  class Connection {
    // onFrame(frame) runs for every mirrored frame; onState({state, url,
    // message, retryAt}) whenever the connection changes: state is
    // "connecting", "open" or "lost".
    constructor(onFrame, onState) {
      this.onFrame = onFrame;
      this.onState = onState;
      this.socket = null;
      this.retryTimer = null;
      this.retryDelay = FIRST_RETRY_MS;
      this.url = "";
    }

    // A host as it goes into a URL: an IPv6 address in brackets.
    static hostInUrl(host) {
      return host.includes(":") ? `[${host}]` : host;
    }

    connect(host, port) {
      this.url = `ws://${Connection.hostInUrl(host)}:${port}/`;
      this.retryDelay = FIRST_RETRY_MS;
      this.open();
    }

    get isOpen() {
      return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
    }

    // Sends one frame; false when there is no connection to send it on.
    send(id, data) {
      if (!this.isOpen) return false;
      this.socket.send(orlix.wire.encodeSendRequest(id, data));
      return true;
    }

    open() {
      this.drop();
      this.onState({ state: "connecting", url: this.url });
      let socket;
      try {
        socket = new WebSocket(this.url);
      } catch (error) {
        this.onState({ state: "lost", url: this.url, message: error.message });
        return;
      }
      socket.binaryType = "arraybuffer";
      let wasOpen = false;
      socket.onopen = () => {
        wasOpen = true;
        this.retryDelay = FIRST_RETRY_MS;
        this.onState({ state: "open", url: this.url });
      };
      socket.onmessage = (event) => {
        const frame = orlix.wire.decodeMirrorMessage(event.data);
        if (frame) this.onFrame(frame);
      };
      socket.onclose = (event) => {
        if (socket !== this.socket) return;
        this.socket = null;
        const delay = this.retryDelay;
        this.retryDelay = Math.min(delay * 2, LAST_RETRY_MS);
        this.retryTimer = setTimeout(() => this.open(), delay);
        this.onState({
          state: "lost",
          url: this.url,
          wasOpen,
          message: closeReason(event, wasOpen),
          retryAt: performance.now() + delay,
        });
      };
      this.socket = socket;
    }

    // Forgets the current socket and any pending retry.
    drop() {
      clearTimeout(this.retryTimer);
      this.retryTimer = null;
      if (this.socket) {
        const socket = this.socket;
        this.socket = null;
        socket.onclose = null;
        socket.onmessage = null;
        socket.close();
      }
    }
  }

  orlix.Connection = Connection;
})((globalThis.orlix ??= {}));
