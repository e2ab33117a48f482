"""The channel of an orlix bus: where the bridge listens, as HOST[:PORT], or
as the console shows it, ws://HOST[:PORT]/."""

from typing import NamedTuple, Optional

from . import wire

DEFAULT_HOST = "localhost"


class Endpoint(NamedTuple):
    host: str
    port: int

    def url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"ws://{host}:{self.port}/"

    def __str__(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"


def parse_channel(channel: Optional[str]) -> Endpoint:
    """HOST, HOST:PORT, [IPV6] or [IPV6]:PORT, each also as a WebSocket URL
    (ws://HOST:PORT/, the form the web console shows); an empty or missing
    channel is localhost on the bridge's port. Raises ValueError for anything
    else."""
    text = (channel or "").strip()
    if text.lower().startswith("ws://"):
        text = text[len("ws://") :]
        if text.endswith("/"):
            text = text[:-1]
        if "/" in text:
            raise ValueError(f"invalid channel '{channel}': the bridge serves no path but /")
        if not text:
            raise ValueError(f"invalid channel '{channel}': no host")
    elif "://" in text:
        scheme = text.split("://")[0]
        raise ValueError(f"invalid channel '{channel}': the bridge speaks ws://, not {scheme}://")
    if not text:
        return Endpoint(DEFAULT_HOST, wire.PORT)
    if text.startswith("["):
        close = text.find("]")
        if close < 0:
            raise ValueError(f"invalid channel '{channel}': '[' without ']'")
        host, rest = text[1:close], text[close + 1 :]
        if rest and not rest.startswith(":"):
            raise ValueError(f"invalid channel '{channel}': expected ':PORT' after ']'")
        port_text = rest[1:] if rest else None
    elif text.count(":") > 1:
        raise ValueError(f"invalid channel '{channel}': write an IPv6 address as [ADDRESS]:PORT")
    else:
        host, _, port_text = text.partition(":")
        port_text = port_text if ":" in text else None
    if not host:
        raise ValueError(f"invalid channel '{channel}': no host")
    if port_text is None:
        return Endpoint(host, wire.PORT)
    if not port_text.isdigit() or not 1 <= int(port_text) <= 65535:
        raise ValueError(f"invalid channel '{channel}': port must be 1 to 65535")
    return Endpoint(host, int(port_text))
