// The fields of a 29-bit CAN id as devices on a robot's bus lay them out:
// device type in bits 24-28, manufacturer in bits 16-23, API index in bits
// 6-15 and device number in bits 0-5.
"use strict";
(function (orlix) {
  const wire = orlix.wire;
  const MANUFACTURERS = {
    0: "Broadcast",
    1: "NI",
    2: "Luminary Micro",
    3: "DEKA",
    4: "CTR Electronics",
    5: "REV Robotics",
    6: "Grapple",
    7: "MindSensors",
    8: "Team use",
    9: "Kauai Labs",
    10: "Copperforge",
    11: "Playing With Fusion",
    12: "Studica",
    13: "The Thrifty Bot",
    14: "Orlix",
  };

  const DEVICE_TYPES = {
    0: "Broadcast",
    1: "Robot controller",
    2: "Motor controller",
    3: "Relay controller",
    4: "Gyro sensor",
    5: "Accelerometer",
    6: "Ultrasonic sensor",
    7: "Gear tooth sensor",
    8: "Power distribution",
    9: "Pneumatics controller",
    10: "Miscellaneous",
    11: "IO breakout",
    31: "Firmware update",
  };

  const API_MASK = wire.API_INDEX_MASK << wire.API_INDEX_SHIFT;

  function decode(id) {
    const manufacturer = (id >>> wire.MANUFACTURER_SHIFT) & wire.MANUFACTURER_MASK;
    const deviceType = (id >>> wire.DEVICE_TYPE_SHIFT) & wire.DEVICE_TYPE_MASK;
    return {
      manufacturer,
      manufacturerName: MANUFACTURERS[manufacturer] ?? "",
      deviceType,
      deviceTypeName: DEVICE_TYPES[deviceType] ?? "",
      apiIndex: (id >>> wire.API_INDEX_SHIFT) & wire.API_INDEX_MASK,
      deviceNumber: id & wire.DEVICE_NUMBER_MASK,
    };
  }

  // The id a device is addressed by: its id with the API index cleared.
  function deviceBaseId(id) {
    return (id & ~API_MASK & 0x1fffffff) >>> 0;
  }

  orlix.canId = { decode, deviceBaseId };
})((globalThis.orlix ??= {}));
