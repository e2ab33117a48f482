// The console's parsing, encoding and decoding, without a browser.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { loadConsoleScripts } from "./consoleScripts.mjs";

const { frameText, canId, wire, signal, candumpLog } = loadConsoleScripts(
  "frameText",
  "wire",
  "canId",
  "signal",
  "candumpLog",
);

test("ids and data bytes parse from the forms people type, and nothing else", () => {
  const ids = [
    ["020E0141", 0x020e0141],
    ["0x020e0141", 0x020e0141],
    [" 7ff ", 0x7ff],
    ["1FFFFFFF", 0x1fffffff],
    ["20000000", null], // more than 29 bits
    ["", null],
    ["0x", null],
    ["12g4", null],
    ["-1", null],
    ["123456789", null],
  ];
  for (const [text, id] of ids) assert.equal(frameText.parseId(text), id, `id ${JSON.stringify(text)}`);

  const data = [
    ["", []],
    ["00 02 0a FF", [0, 2, 10, 255]],
    ["00020AFF", [0, 2, 10, 255]],
    ["01,02.03", [1, 2, 3]],
    ["0001020304050607", [0, 1, 2, 3, 4, 5, 6, 7]],
    ["000102030405060708", null], // nine bytes
    ["0 1", null], // a byte written with one digit
    ["001", null],
    ["zz", null],
  ];
  for (const [text, bytes] of data) {
    const parsed = frameText.parseData(text);
    assert.deepEqual(parsed && [...parsed], bytes, `data ${JSON.stringify(text)}`);
  }
});

test("the id#data form round-trips", () => {
  const frames = [
    [0x020e0141, [0, 0, 0, 0, 0, 9, 0, 2], "020E0141#0000000000090002"],
    [0x7ff, [], "000007FF#"],
    [0x1fffffff, [0xab], "1FFFFFFF#AB"],
  ];
  for (const [id, data, line] of frames) {
    assert.equal(frameText.frameLine(id, Uint8Array.from(data)), line);
    const parsed = frameText.parseFrameLine(line);
    assert.equal(parsed.id, id);
    assert.deepEqual([...parsed.data], data);
  }
  for (const bad of ["020E0141", "020E0141#0", "#00", "020E0141#00#00", "020E0141#000000000000000000"]) {
    assert.equal(frameText.parseFrameLine(bad), null, bad);
  }
});

test("an id/mask filter compares the masked bits only", () => {
  const cases = [
    ["", [0x020e0141, 0], []],
    ["020E0141", [0x020e0141], [0x020e0142, 0x020e0140]],
    ["020E0002/3F", [0x020e0142, 0x020e0002, 0x02], [0x020e0141]],
    ["020E0240/1FFFFFC0", [0x020e0241, 0x020e0242], [0x020e0141, 0x020e0281]],
    ["0/0", [0, 0x1fffffff], []],
  ];
  for (const [text, pass, fail] of cases) {
    const filter = frameText.parseIdFilter(text);
    for (const id of pass) assert.ok(filter(id), `${text} lets ${id.toString(16)} pass`);
    for (const id of fail) assert.ok(!filter(id), `${text} holds ${id.toString(16)} back`);
  }
  for (const bad of ["x", "1/2/3", "020E0141/", "/3F"]) assert.equal(frameText.parseIdFilter(bad), null, bad);
});

test("an id decodes into its fields, and a device's id drops the API index", () => {
  const cases = [
    // id, manufacturer, device type, API index, device number
    [0x020e0141, 14, 2, 5, 1],
    [0x020e0282, 14, 2, 10, 2],
    [0x1fffffff, 255, 31, 1023, 63],
    [0x00050000, 5, 0, 0, 0],
  ];
  for (const [id, manufacturer, deviceType, apiIndex, deviceNumber] of cases) {
    const fields = canId.decode(id);
    assert.deepEqual(
      [fields.manufacturer, fields.deviceType, fields.apiIndex, fields.deviceNumber],
      [manufacturer, deviceType, apiIndex, deviceNumber],
      id.toString(16),
    );
  }
  assert.equal(canId.decode(0x020e0141).manufacturerName, "Orlix");
  assert.equal(canId.decode(0x020e0141).deviceTypeName, "Motor controller");
  assert.equal(canId.deviceBaseId(0x020e0241), 0x020e0001);
  assert.equal(canId.deviceBaseId(0x1fffffff), 0x1fff003f);
});

test("mirror messages decode and send requests encode as the bridge lays them out", () => {
  const message = Uint8Array.from([0x78, 0x56, 0x34, 0x12, 0x41, 0x01, 0x0e, 0x02, 0xaa, 0xbb]).buffer;
  const frame = wire.decodeMirrorMessage(message);
  assert.equal(frame.timestamp, 0x12345678);
  assert.equal(frame.id, 0x020e0141);
  assert.deepEqual([...frame.data], [0xaa, 0xbb]);
  assert.equal(wire.decodeMirrorMessage(new ArrayBuffer(8)).data.length, 0);
  for (const size of [0, 7, 17]) assert.equal(wire.decodeMirrorMessage(new ArrayBuffer(size)), null, `${size} bytes`);
  assert.equal(wire.decodeMirrorMessage("text"), null);

  assert.deepEqual([...wire.encodeSendRequest(0x020e0281, Uint8Array.from([1, 2]))], [0x81, 0x02, 0x0e, 0x02, 1, 2]);
  assert.deepEqual([...wire.encodeSendRequest(0x7ff, new Uint8Array(0))], [0xff, 0x07, 0, 0]);
  assert.throws(() => wire.encodeSendRequest(1, new Uint8Array(9)), RangeError);
});

// The constexpr values of the library's protocol header, by name: numbers,
// sums and shifts of earlier ones, strings and arrays of strings.
function headerConstants() {
  const header = readFileSync(new URL("../../src/main/driver/include/WireProtocol.h", import.meta.url), "utf8");
  const values = {};
  const definition = /constexpr\s[^=;(]*?\b(k\w+)(\[\w*\])?\s*=\s*([^;]+);/g;
  for (const [, name, isArray, text] of header.matchAll(definition)) {
    if (isArray) {
      const string = text.match(/^"([^"\\]*)"$/);
      if (string) values[name] = string[1];
      const strings = text.match(/^\{([^}]*)\}$/s);
      if (strings) values[name] = [...strings[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
      continue;
    }
    const expression = text.replace(/\b(k\w+)\b/g, (known) => (known in values ? `(${values[known]})` : "NaN"));
    if (/^[\s()+|<>]*$/.test(expression.replace(/0x[\da-f]+|\d+|NaN/gi, ""))) {
      values[name] = Function(`"use strict"; return (${expression});`)();
    }
  }
  return values;
}

test("the console's wire facts are the library's", () => {
  const header = headerConstants();
  const constants = Object.keys(wire).filter((name) => /^[A-Z][A-Z_]*$/.test(name));
  assert.ok(constants.length > 10, "the console's constants are found");
  for (const name of constants) {
    const headerName = "k" + name.toLowerCase().replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase());
    assert.ok(headerName in header, `${name}: WireProtocol.h has no ${headerName}`);
    assert.deepEqual(wire[name], header[headerName], `${name} against ${headerName}`);
  }
});

test("a signal reads its byte range in either byte order, signed or not, scaled", () => {
  const data = Uint8Array.from([0x01, 0x02, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x80]);
  const cases = [
    // first, last, littleEndian, signed, scale, value
    [0, 0, true, false, 1, 1],
    [2, 2, true, true, 1, -1],
    [0, 1, true, false, 1, 0x0201],
    [0, 1, false, false, 1, 0x0102],
    [2, 3, true, true, 1, -257], // 0xFEFF
    [2, 3, false, true, 1, -2], // 0xFFFE
    [2, 3, false, false, 1, 0xfffe],
    [4, 5, false, true, 1, -32768],
    [4, 5, true, true, 1, 128],
    [4, 7, true, true, 1, -2147483520], // 0x80000080
    [4, 7, true, false, 1, 0x80000080],
    [0, 7, false, false, 1, 0x0102fffe80000080],
    [0, 1, true, false, 0.5, 0x0201 / 2],
    [2, 2, true, true, -2, 2],
  ];
  for (const [first, last, littleEndian, signed, scale, value] of cases) {
    assert.equal(
      signal.readSignal(data, { first, last, littleEndian, signed, scale }),
      value,
      `bytes ${first}-${last} ${littleEndian ? "LE" : "BE"} ${signed ? "signed" : "unsigned"} x${scale}`,
    );
  }
  assert.equal(signal.readSignal(data.subarray(0, 2), { first: 1, last: 2, littleEndian: true, signed: false, scale: 1 }), null);
});

// The simulator's candump codec reads the same table: both agree on every row.
test("candump lines read and print as the shared table says", () => {
  const table = readFileSync(new URL("../tools/candump-lines.tsv", import.meta.url), "utf8");
  let rows = 0;
  for (const row of table.split("\n")) {
    if (row === "" || row.startsWith("#")) continue;
    const [line, wanted] = row.split("\t");
    const parsed = candumpLog.parseLine(line);
    assert.equal(parsed.expected ? `expected ${parsed.expected}` : candumpLog.formatLine(parsed.frame), wanted, JSON.stringify(line));
    rows++;
  }
  assert.ok(rows > 20, `${rows} rows`);
});

test("a log becomes the panels' frames, or the file and line at fault", () => {
  const text = [
    "(1700000000.000100) can0 020E0141#0102",
    "",
    "(1700000000.250000) can0 123#R",
    "(1700000000.500000) vcan0 044#FF\r",
    "(1700000001.000000) can0 20000080#0000000000000000",
    "",
  ].join("\n");
  const { frames, passedOver } = candumpLog.parseLog(text, "robot.log");
  assert.equal(passedOver, 2);
  assert.deepEqual(
    frames.map((f) => [f.timestamp, f.id, [...f.data]]),
    [
      [1700000000000.1, 0x020e0141, [1, 2]],
      [1700000000500, 0x044, [0xff]],
    ],
  );
  // Exported again, a recording's frames give back their own lines.
  assert.deepEqual(frames.map(candumpLog.formatLine), ["(1700000000.000100) can0 020E0141#0102", "(1700000000.500000) vcan0 044#FF"]);
  // A frame the library mirrored: a millisecond timestamp, a 29-bit id.
  assert.equal(candumpLog.formatLine({ timestamp: 4294967.295e3, id: 0x020e0141, data: Uint8Array.of(0) }), "(4294967.295000) can0 020E0141#00");

  const bad = [
    ["(1.0) can0 020E0141#00\n(2.0) can0 020E0141#0\n", "robot.log:2: expected data bytes as pairs of hex digits after '#'"],
    ["date Mon Jan 1 00:00:00 2024\n", "robot.log:1: expected '(' and a timestamp in seconds at the start of the line; " +
      "a log of another format (ASC, BLF, CSV) converts with python-can: python3 -m can.logconvert in.blf out.log"],
    ["\n\n(1.0) can0 123#R\n", "robot.log: expected at least one data frame, found none"],
  ];
  for (const [log, error] of bad) assert.deepEqual(candumpLog.parseLog(log, "robot.log"), { error }, error);
});
