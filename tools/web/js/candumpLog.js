// The candump log, the text form of recorded CAN frames that can-utils'
// `candump -l`, python-can's logger (.log) and orlix-sim --replay share:
//   (1700000000.123456) can0 020E0141#0011223344556677
// a timestamp in seconds, the interface name, an 11-bit id as 3 hex digits
// or a 29-bit id as 8, `#`, and 0 to 8 data bytes in hex. `#R` marks a remote
// frame and an 8-digit id with bit 29 set an error frame; python-can's logger
// adds the direction, " R" or " T", which is not kept. Lines read here say
// what they lack in the same words as the simulator's reader of the same form.
"use strict";
(function (orlix) {
  const { hexId, hexByte } = orlix.frameText;

  const ERROR_FLAG = 0x20000000;
  const MAX_STANDARD_ID = 0x7ff;
  const MAX_EXTENDED_ID = 0x1fffffff;
  const MAX_SECONDS_DIGITS = 12;
  const MICROS_DIGITS = 6;

  const isBlank = (c) => c === " " || c === "\t";
  const isDigit = (c) => c >= "0" && c <= "9";
  const isHex = (c) => /^[0-9a-fA-F]$/.test(c);

  // Reads one line from left to right; each step returns what it expected
  // when the text does not have it, or "".
  class LineReader {
    constructor(line) {
      this.text = line.replace(/[ \t\r]+$/, "").replace(/^[ \t]+/, "");
      this.at = 0;
    }

    read() {
      const frame = { micros: 0, iface: "", kind: "data", id: 0, extended: true, data: new Uint8Array(0), length: 0 };
      const expected = this.readTimestamp(frame) || this.readInterface(frame) || this.readFrame(frame);
      return expected ? { expected } : { frame };
    }

    readTimestamp(frame) {
      if (!this.take("(")) return "'(' and a timestamp in seconds at the start of the line";
      const seconds = this.takeWhile(isDigit);
      if (seconds === "" || seconds.length > MAX_SECONDS_DIGITS) {
        return "a timestamp in seconds after '(', like (12.345678)";
      }
      let fraction = "";
      if (this.take(".")) {
        fraction = this.takeWhile(isDigit);
        if (fraction === "") return "digits after the timestamp's '.'";
      }
      frame.micros = Number(seconds) * 1e6 + Number(fraction.slice(0, MICROS_DIGITS).padEnd(MICROS_DIGITS, "0"));
      if (!this.take(")")) return "')' after the timestamp";
      return "";
    }

    readInterface(frame) {
      if (this.takeWhile(isBlank) === "") return "a space and an interface name after the timestamp";
      frame.iface = this.takeWhile((c) => !isBlank(c));
      if (frame.iface === "") return "an interface name after the timestamp";
      if (this.takeWhile(isBlank) === "" || this.atEnd()) return "a frame ID#DATA after the interface name";
      return "";
    }

    readFrame(frame) {
      const id = this.takeWhile(isHex);
      if (this.peek() !== "#") {
        return id === "" || id.length === 3 || id.length === 8 ? "'#' after the CAN id" : "a CAN id of 3 or 8 hex digits";
      }
      const expected = LineReader.readId(id, frame);
      if (expected) return expected;
      this.take("#");
      if (this.peek() === "#") return "a classic CAN frame ID#DATA, not a CAN FD frame ID##FLAGS DATA";
      const rest = this.take("R") || this.take("r") ? this.readRemoteLength(frame) : this.readData(frame);
      return rest || this.readDirection();
    }

    static readId(digits, frame) {
      if (digits.length !== 3 && digits.length !== 8) return "a CAN id of 3 or 8 hex digits";
      let value = parseInt(digits, 16);
      frame.extended = digits.length === 8;
      if (!frame.extended) {
        if (value > MAX_STANDARD_ID) return "an 11-bit CAN id (3 hex digits, at most 7FF)";
      } else if (value & ERROR_FLAG) {
        if (value > (ERROR_FLAG | MAX_EXTENDED_ID)) return "a 29-bit CAN id (at most 1FFFFFFF)";
        frame.kind = "error";
        value = (value & MAX_EXTENDED_ID) >>> 0;
      } else if (value > MAX_EXTENDED_ID) {
        return "a 29-bit CAN id (at most 1FFFFFFF)";
      }
      frame.id = value;
      return "";
    }

    readRemoteLength(frame) {
      frame.kind = "remote";
      if (isDigit(this.peek())) {
        frame.length = Number(this.text[this.at++]);
        if (frame.length > 8) return "a remote frame's length of 0 to 8 after 'R'";
      }
      return "";
    }

    // Pairs of hex digits, with an optional '.' between bytes as cansend takes them.
    readData(frame) {
      const bytes = [];
      for (;;) {
        if (this.atEnd() || isBlank(this.peek())) break;
        if (bytes.length > 0 && this.take(".")) continue;
        const pair = this.text.slice(this.at, this.at + 2);
        if (pair.length < 2 || !isHex(pair[0]) || !isHex(pair[1])) return "data bytes as pairs of hex digits after '#'";
        if (bytes.length === 8) return "at most 8 data bytes after '#'";
        bytes.push(parseInt(pair, 16));
        this.at += 2;
      }
      frame.data = Uint8Array.from(bytes);
      frame.length = bytes.length;
      return "";
    }

    // python-can's logger ends a line with the frame's direction, R received
    // or T sent; the direction is not kept.
    readDirection() {
      if (this.atEnd()) return "";
      if (this.takeWhile(isBlank) !== "" && /^[RT]$/.test(this.text.slice(this.at))) {
        this.at = this.text.length;
        return "";
      }
      return "the end of the line, or R or T, after the frame";
    }

    peek() {
      return this.text[this.at] ?? "";
    }

    atEnd() {
      return this.at >= this.text.length;
    }

    take(c) {
      if (this.peek() !== c) return false;
      this.at++;
      return true;
    }

    takeWhile(predicate) {
      const start = this.at;
      while (!this.atEnd() && predicate(this.peek())) this.at++;
      return this.text.slice(start, this.at);
    }
  }

  // One line: {frame} or {expected}, where expected follows "expected".
  // frame: {micros, iface, kind ("data", "remote" or "error"), id, extended, data, length}.
  function parseLine(line) {
    return new LineReader(line).read();
  }

  // A whole log: {frames, passedOver} with the data frames as the panels take
  // them ({timestamp in ms, id, data}, plus micros, iface and extended, which
  // the export writes back),
  // or {error: "NAME:LINE: expected ..."}. Blank lines are passed over, as are
  // remote and error frames, which no mirror message carries.
  // Added to the message of a first line that holds no frame; orlix-sim
  // says the same.
  const OTHER_FORMAT_HINT =
    "; a log of another format (ASC, BLF, CSV) converts with python-can: " +
    "python3 -m can.logconvert in.blf out.log";

  function parseLog(text, name) {
    const frames = [];
    let passedOver = 0;
    const lines = text.split("\n");
    for (let i = 0; i < lines.length; i++) {
      if (/^[ \t\r]*$/.test(lines[i])) continue;
      const parsed = parseLine(lines[i]);
      if (parsed.expected) {
        // A file of another format fails on its first line, as in orlix-sim.
        const hint = frames.length === 0 && passedOver === 0 ? OTHER_FORMAT_HINT : "";
        return { error: `${name}:${i + 1}: expected ${parsed.expected}${hint}` };
      }
      const { micros, iface, kind, id, extended, data } = parsed.frame;
      if (kind !== "data") {
        passedOver++;
        continue;
      }
      frames.push({ timestamp: micros / 1000, micros, iface, id, extended, data });
    }
    if (frames.length === 0) return { error: `${name}: expected at least one data frame, found none` };
    return { frames, passedOver };
  }

  // The line of a frame as the panels hold it (timestamp in ms) or as
  // parseLine reads it (micros, kind), with six digits after the point, as
  // candump and the simulator's tools print it.
  function formatLine(frame) {
    const micros = frame.micros ?? Math.round(frame.timestamp * 1000);
    const seconds = Math.floor(micros / 1e6);
    const fraction = String(micros - seconds * 1e6).padStart(MICROS_DIGITS, "0");
    const kind = frame.kind ?? "data";
    // Frames the library mirrors have 29-bit ids; a recording says which it held.
    let id = frame.extended === false ? hexId(frame.id).slice(5) : hexId(frame.id);
    if (kind === "error") id = hexId((frame.id | ERROR_FLAG) >>> 0);
    const body = kind === "remote" ? `R${frame.length || ""}` : Array.from(frame.data, hexByte).join("");
    return `(${seconds}.${fraction}) ${frame.iface || "can0"} ${id}#${body}`;
  }

  orlix.candumpLog = { parseLine, parseLog, formatLine };
})((globalThis.orlix ??= {}));
