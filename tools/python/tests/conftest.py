"""Fixtures that run orlix-sim, the simulator with the library in it, as its
own process on port 7244.

Run these tests in a network namespace of their own (scripts/test-python does),
so that the port is theirs alone.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import List, NamedTuple, Optional

import pytest

REPO = Path(__file__).resolve().parents[3]
ORLIX_SIM = Path(os.environ.get("ORLIX_SIM", REPO / "build" / "orlix-sim"))
PORT = 7244
# Bounds that only a hung program reaches; a slow machine stays far below them.
START_SECONDS = 60
STOP_SECONDS = 30


def status_sequence(data: bytes) -> int:
    """The number a simulated device gives its status frame (bytes 5-6),
    one more for every frame it sends."""
    return data[5] | data[6] << 8


class Device(NamedTuple):
    can_id: int
    protocol: int

    @property
    def status_id(self) -> int:
        # Each simulated device sends its status frame with API index 5.
        return self.can_id | 0x140


def _port_open() -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


class Simulator:
    """One orlix-sim process; its output is collected line by line."""

    def __init__(self, *args: str) -> None:
        if not ORLIX_SIM.exists():
            pytest.fail(f"{ORLIX_SIM} is missing: build the orlix-sim target first")
        if _port_open():
            pytest.fail(f"port {PORT} is taken before orlix-sim started: run in a namespace of its own")
        self.process = subprocess.Popen(
            [str(ORLIX_SIM), *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self.lines: List[str] = []
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + START_SECONDS
        quiet = "-q" in args or "--quiet" in args
        while not _port_open() or not (quiet or self._start_line()):
            if self.process.poll() is not None:
                self._reader.join(STOP_SECONDS)
                pytest.fail(f"orlix-sim exited with {self.process.returncode}: {self.output()}")
            if time.monotonic() > deadline:
                self.stop()
                pytest.fail(f"orlix-sim did not listen on port {PORT}: {self.output()}")
            time.sleep(0.05)

    def _collect(self) -> None:
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def output(self) -> str:
        return "\n".join(self.lines)

    def _start_line(self) -> Optional[str]:
        return next((line for line in self.lines if "serving on port" in line), None)

    def devices(self) -> List[Device]:
        """The devices its start line lists."""
        start = self._start_line()
        return [
            Device(int(can_id, 16), int(protocol))
            for can_id, protocol in re.findall(r"0x([0-9A-F]{8}) \(\d+\) protocol (\d)", start)
        ]

    def stop(self, sig: int = signal.SIGTERM) -> int:
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
            pytest.fail(f"orlix-sim did not stop within {STOP_SECONDS} s: {self.output()}")
        self._reader.join(STOP_SECONDS)
        return code


@pytest.fixture
def simulator():
    """Starts orlix-sim with the given arguments; stops it after the test."""
    started: List[Simulator] = []

    def start(*args: str) -> Simulator:
        sim = Simulator(*args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(scope="session")
def python() -> str:
    """The interpreter these tests run on, which sees python-can and this package."""
    return sys.executable
