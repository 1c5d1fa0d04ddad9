"""Host names the world answers for.

The build writes the names it was configured with to
<build>/test-settings.json; without a build the defaults below stand in."""
import json
import os
from dataclasses import dataclass, field
from pathlib import Path

DEFAULT_SERVICE = "chat.zelmo-apps.example"
DEFAULT_SIGNIN = "accounts.id.example"
DEFAULT_MESSENGERS = ("m.zz", "msg.example", "msgr.example")


TWINS = {"o": "\u043e", "a": "\u0430", "e": "\u0435", "c": "\u0441"}


def lookalike(host):
    """The host with its first twin-able letter swapped for the Cyrillic
    letter that looks the same, in the ASCII form a client would see."""
    for i, ch in enumerate(host):
        if ch in TWINS:
            return (host[:i] + TWINS[ch] + host[i + 1:]).encode("idna").decode("ascii")
    return "xn--80ak6aa92e.example"


def hostile_names(service):
    # Each would pass a careless host comparison: a bare suffix, a prefix
    # match, or a letter from another script that looks the same.
    return ["evil.example", "sub." + service, service + ".evil.example", lookalike(service)]


@dataclass
class Settings:
    service_host: str = DEFAULT_SERVICE
    signin_host: str = DEFAULT_SIGNIN
    messenger_hosts: list = field(default_factory=lambda: list(DEFAULT_MESSENGERS))
    hostile_hosts: list = None
    identifier: str = None

    def __post_init__(self):
        if self.hostile_hosts is None:
            self.hostile_hosts = hostile_names(self.service_host)

    def all_hosts(self):
        seen = []
        for h in [self.service_host, self.signin_host, *self.messenger_hosts, *self.hostile_hosts]:
            if h not in seen:
                seen.append(h)
        return seen


def load_settings():
    build = os.environ.get("ZELMO_BUILD_DIR")
    if build:
        path = Path(build) / "test-settings.json"
        if path.is_file():
            data = json.loads(path.read_text(encoding="utf-8"))
            return Settings(
                service_host=data.get("service_host", DEFAULT_SERVICE),
                signin_host=data.get("signin_host", DEFAULT_SIGNIN),
                messenger_hosts=list(data.get("messenger_hosts", DEFAULT_MESSENGERS)),
                identifier=data.get("identifier"),
            )
    return Settings()
