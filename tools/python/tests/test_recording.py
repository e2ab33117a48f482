"""python-can's own tools on the orlix interface: its logger records what the
simulated devices send, its readers and Wireshark's tshark read it back, and
bad input ends with an error instead of a hang.

The devices number their status frames (bytes 5-6), so a recording shows by
itself whether a frame of theirs is missing, doubled or out of order.
"""

import os
import re
import signal
import subprocess
import time
from collections import defaultdict
from pathlib import Path
from typing import Dict, List, Tuple

import can
import pytest

from conftest import Simulator, status_sequence

FORMATS = ["log", "asc", "blf", "csv"]
RECORD_SECONDS = 3
# A bound that only a hung program reaches.
EXIT_SECONDS = 30


def logger_process(python: str, path: Path, *options: str) -> subprocess.Popen:
    """python-can's logger on the orlix interface, writing path, with more
    options if given. SIGINT stops it as Ctrl-C does (a shell that starts it
    in the background would have it ignore SIGINT)."""
    return subprocess.Popen(
        [python, "-u", "-m", "can.logger", "-i", "orlix", "-c", "localhost", "-f", str(path),
         *options],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )


def wait_until_connected(logger: subprocess.Popen) -> None:
    line = logger.stdout.readline()
    assert line.startswith("Connected to OrlixBus: OrlixCore bridge at localhost:7244"), (
        line + logger.stderr.read()
    )


def finish(process: subprocess.Popen) -> Tuple[int, str, str]:
    try:
        out, err = process.communicate(timeout=EXIT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        pytest.fail(f"{process.args} still ran {EXIT_SECONDS} s later: {err}")
    return process.returncode, out, err


def frames(messages) -> List[Tuple[int, bytes]]:
    return [(message.arbitration_id, bytes(message.data)) for message in messages]


@pytest.fixture(scope="module")
def recording(tmp_path_factory, python):
    """The four loggers record one orlix-sim run at once."""
    directory = tmp_path_factory.mktemp("recording")
    sim = Simulator("-r", "200")
    try:
        loggers = {fmt: logger_process(python, directory / f"trace.{fmt}") for fmt in FORMATS}
        for logger in loggers.values():
            wait_until_connected(logger)
        time.sleep(RECORD_SECONDS)
        for logger in loggers.values():
            logger.send_signal(signal.SIGINT)
        for fmt, logger in loggers.items():
            code, _, err = finish(logger)
            assert code == 0, f"logger for .{fmt}: {err}"
        devices = sim.devices()
    finally:
        sim.stop()
    return directory, {device.status_id: device for device in devices}


def read_back(path: Path) -> List[can.Message]:
    with can.LogReader(str(path)) as reader:
        return list(reader)


@pytest.mark.parametrize("fmt", FORMATS)
def test_readers_read_back_every_frame_the_devices_sent(recording, fmt):
    directory, devices = recording
    messages = read_back(directory / f"trace.{fmt}")
    by_device: Dict[int, List[bytes]] = defaultdict(list)
    for message in messages:
        assert message.arbitration_id in devices, hex(message.arbitration_id)
        assert message.is_extended_id and message.dlc == 8
        by_device[message.arbitration_id].append(bytes(message.data))
    assert set(by_device) == set(devices)
    for status_id, sent in by_device.items():
        numbers = [status_sequence(data) for data in sent]
        assert numbers == [(numbers[0] + i) % 65536 for i in range(len(numbers))], hex(status_id)
        assert {data[7] for data in sent} == {devices[status_id].protocol}
    # The devices send in turn at one rate, so their counts differ by one at most.
    counts = [len(sent) for sent in by_device.values()]
    assert max(counts) - min(counts) <= 1
    assert sum(counts) >= RECORD_SECONDS * 200 * len(devices) // 2
    stamps = [message.timestamp for message in messages]
    assert stamps == sorted(stamps)


def test_the_four_formats_hold_the_same_frames(recording):
    """Over the time all four loggers ran, every file holds the same frames in
    the same order."""
    directory, _ = recording
    recorded = {fmt: frames(read_back(directory / f"trace.{fmt}")) for fmt in FORMATS}
    # Each logger connected and stopped at its own moment. Every frame is
    # unique (the devices number them), so the frames all four hold must be
    # one unbroken stretch of each file, in the same order.
    common = set.intersection(*(set(f) for f in recorded.values()))
    assert len(common) > 100
    stretches = {}
    for fmt, recorded_frames in recorded.items():
        where = [i for i, frame in enumerate(recorded_frames) if frame in common]
        assert where == list(range(where[0], where[-1] + 1)), fmt
        stretches[fmt] = recorded_frames[where[0] : where[-1] + 1]
    for fmt in FORMATS:
        assert stretches[fmt] == stretches["log"], fmt


def tshark_frames(path: Path) -> List[Tuple[int, bytes]]:
    result = subprocess.run(
        ["tshark", "-r", str(path), "-T", "fields", "-e", "can.id", "-e", "can.flags.xtd",
         "-e", "data.data"],
        capture_output=True, text=True, timeout=EXIT_SECONDS,
    )
    assert result.returncode == 0, result.stderr
    decoded = []
    for line in result.stdout.splitlines():
        can_id, extended, data = (line.split("\t") + [""])[:3]
        assert extended == "1", line
        decoded.append((int(can_id), bytes.fromhex(data)))
    return decoded


def test_tshark_decodes_the_blf_file_as_python_can_does(recording):
    directory, _ = recording
    path = directory / "trace.blf"
    assert tshark_frames(path) == frames(read_back(path))


def test_tshark_decodes_the_log_file_as_python_can_does(recording, tmp_path):
    """python-can 4.1 ends each line of a candump log with its direction (R or
    T), which the candump reader of Wireshark 4.0 does not take; without it
    the lines are what candump -l writes."""
    directory, _ = recording
    path = directory / "trace.log"
    plain = tmp_path / "plain.log"
    lines = path.read_text().splitlines()
    assert all(" can0 " in line and line.endswith(" R") for line in lines)
    plain.write_text("".join(line[:-2] + "\n" for line in lines))
    assert tshark_frames(plain) == frames(read_back(path))


@pytest.mark.parametrize(
    "stop_signal, reason",
    [
        (
            signal.SIGTERM,
            'can.exceptions.CanOperationError: the bridge at localhost:7244 closed the '
            'connection: status 1001 (going away), reason "Server Shutdown."',
        ),
        (
            signal.SIGKILL,
            "can.exceptions.CanOperationError: lost the connection to the bridge at "
            "localhost:7244: ",
        ),
    ],
)
def test_logger_ends_with_the_reason_when_the_bridge_goes_away(
    simulator, python, tmp_path, stop_signal, reason
):
    sim = simulator("-r", "200")
    path = tmp_path / "trace.log"
    logger = logger_process(python, path)
    wait_until_connected(logger)
    time.sleep(1)
    sim.stop(stop_signal)
    code, _, err = finish(logger)
    assert code == 1
    assert err.strip().splitlines()[-1].startswith(reason), err
    # What came before the drop is in the file.
    assert len(read_back(path)) > 0


@pytest.mark.parametrize(
    "keep",
    [
        # The file header and half of the first object's header.
        lambda header, size: header + 8,
        # Into the compressed frames.
        lambda header, size: header + 64,
        lambda header, size: size // 2,
        lambda header, size: size - 8,
    ],
    ids=["in-the-first-object-header", "into-the-frames", "half", "all-but-8-bytes"],
)
def test_converting_a_truncated_blf_fails_with_the_reason(recording, python, tmp_path, keep):
    """What python-can says about a cut file is its own affair; what counts
    is that the converter ends, fails, and ends with an error line, where the
    whole file converts."""
    directory, _ = recording
    whole = (directory / "trace.blf").read_bytes()
    header_size = int.from_bytes(whole[4:8], "little")
    cut = tmp_path / "cut.blf"
    cut.write_bytes(whole[: keep(header_size, len(whole))])
    for source, fails in ((directory / "trace.blf", False), (cut, True)):
        converter = subprocess.Popen(
            [python, "-m", "can.logconvert", str(source), str(tmp_path / "out.log")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        code, _, err = finish(converter)
        if not fails:
            assert code == 0, err
            continue
        assert code != 0
        last = err.strip().splitlines()[-1] if err.strip() else ""
        # An exception's name, as Python ends a traceback: "zlib.error: ...".
        assert re.match(r"^[A-Za-z_][\w.]*(Error|Exception|error): \S", last), err


def test_the_viewer_shows_each_device_with_its_count_and_data_in_a_terminal(
    simulator, python, tmp_path
):
    """python-can's viewer in a terminal (tmux), read off the screen as a
    person sees it: a row per device, counting up, with its latest data."""
    simulator("-r", "100")
    socket_path = tmp_path / "tmux"
    tmux = ["tmux", "-S", str(socket_path)]
    subprocess.run(
        tmux + ["new-session", "-d", "-x", "100", "-y", "12",
                f"{python} -m can.viewer -i orlix -c ws://localhost:7244/"],
        check=True, timeout=EXIT_SECONDS,
    )
    try:
        rows = {}
        deadline = time.monotonic() + EXIT_SECONDS
        while time.monotonic() < deadline:
            screen = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True,
                                    text=True, timeout=EXIT_SECONDS).stdout
            rows = {line.split()[3]: line.split() for line in screen.splitlines()
                    if re.match(r"^\d+\s+[\d.]+\s+[\d.]+\s+0x020E014[12]\s", line)}
            if len(rows) == 2 and all(int(row[0]) >= 200 for row in rows.values()):
                break
            time.sleep(0.2)
        assert set(rows) == {"0x020E0141", "0x020E0142"}, screen
        for can_id, row in rows.items():
            assert int(row[0]) >= 200, screen  # two seconds at 100 frames/s
            assert row[4] == "8" and len(row[5:13]) == 8, screen
            assert int(row[12], 16) == (2 if can_id == "0x020E0141" else 1), screen
        subprocess.run(tmux + ["send-keys", "q"], check=True, timeout=EXIT_SECONDS)
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=EXIT_SECONDS)


# A script that records its own bus, as python-can records a program's
# traffic: a Notifier hands every frame recv() returns to a Logger. It sends
# queries to device 2 (protocol 1), each once the previous one is answered.
# Arguments: the file to write, True or False for receive_own_messages.
RECORDING_SCRIPT = """
import sys
import can

QUERY_ID, REPLY_ID = 0x020E0282, 0x020E0242
with can.Bus(interface="orlix", channel="localhost",
             receive_own_messages=sys.argv[2] == "True") as bus:
    # A frame from the bridge: this client is mirrored to from now on.
    assert bus.recv(30) is not None
    replies = can.BufferedReader()
    notifier = can.Notifier(bus, [can.Logger(sys.argv[1]), replies])
    for i in range(5):
        bus.send(can.Message(arbitration_id=QUERY_ID, data=bytes([0x10 + i] * 8)))
        while (message := replies.get_message(30)).arbitration_id != REPLY_ID:
            pass
    notifier.stop()
"""
QUERIES = [bytes([0x10 + i] * 8) for i in range(5)]
# Device 2 answers a query it does not know with its status: acknowledged,
# no image bytes held.
REPLY = (0x020E0242, bytes([2, 0, 0, 0, 0, 0, 0, 0]), True)


@pytest.mark.parametrize("own", [True, False], ids=["receive-own-messages", "without"])
def test_a_scripts_own_sends_are_in_its_recording_only_when_it_asks_for_them(
    simulator, python, tmp_path, own
):
    """With receive_own_messages=True the script's candump log holds each
    query it sent, marked T, right before the device's answer; without it,
    only the answers. python-can's logger, a process of its own beside the
    script, records the answers but never the script's sends, with the
    option or without: the bridge mirrors what the library receives."""
    sim = simulator()
    status_ids = {device.status_id for device in sim.devices()}
    logger = logger_process(python, tmp_path / "logger.log", f"--receive-own-messages={own}")
    wait_until_connected(logger)
    script = tmp_path / "record_own.py"
    script.write_text(RECORDING_SCRIPT)
    recorded = tmp_path / "script.log"
    ran = subprocess.run([python, str(script), str(recorded), str(own)],
                         capture_output=True, text=True, timeout=EXIT_SECONDS * 2)
    assert ran.returncode == 0, ran.stderr
    logger.send_signal(signal.SIGINT)
    code, _, err = finish(logger)
    assert code == 0, err

    def without_status(path: Path):
        return [(m.arbitration_id, bytes(m.data), m.is_rx) for m in read_back(path)
                if m.arbitration_id not in status_ids]

    sent = [(0x020E0282, query, False) for query in QUERIES]
    expected = [frame for query in sent for frame in (query, REPLY)] if own else [REPLY] * 5
    assert without_status(recorded) == expected
    # What a person reads in the file: the script's sends are the T lines.
    sends = [line.split(" ", 1)[1] for line in recorded.read_text().splitlines()
             if line.endswith(" T")]
    assert sends == ([f"can0 020E0282#{query.hex().upper()} T" for query in QUERIES] if own else [])
    assert without_status(tmp_path / "logger.log") == [REPLY] * 5
