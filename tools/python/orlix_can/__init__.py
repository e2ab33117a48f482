"""A python-can interface for the WebSocket bridge of OrlixCore.

Registered with python-can as the interface "orlix":

    import can
    bus = can.Bus(interface="orlix", channel="localhost:7244")
"""

from .bus import OrlixBus

__all__ = ["OrlixBus"]
