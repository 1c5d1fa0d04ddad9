"""Test certificates, made with openssl at run time and never committed.

Two authorities: a trusted one that goes into the world's CA bundle, and an
untrusted one that signs a certificate for the very same names, so a TLS
failure test fails on trust alone and not on a name mismatch."""
import fcntl
import hashlib
import subprocess
from pathlib import Path

SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
ADDRESSES = ("127.0.0.1", "127.0.0.2")


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _authority(d, name):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}-ca.key", "-out", f"{name}-ca.crt", "-days", "30",
             "-subj", f"/CN=Zelmo test {name} CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)


def _leaf(d, ca, name, hosts):
    san = ",".join([f"DNS:{h}" for h in hosts] + [f"IP:{a}" for a in ADDRESSES])
    (d / f"{name}.ext").write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        f"subjectAltName={san}\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={hosts[0]}", cwd=d)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}-ca.crt", "-CAkey", f"{ca}-ca.key",
             "-CAcreateserial", "-days", "30", "-extfile", f"{name}.ext", "-out", f"{name}.crt", cwd=d)


class CertSet:
    def __init__(self, d):
        self.dir = d
        self.ca = d / "trusted-ca.crt"
        self.cert = d / "server.crt"
        self.key = d / "server.key"
        self.untrusted_cert = d / "untrusted.crt"
        self.untrusted_key = d / "untrusted.key"
        self.bundle = d / "ca-bundle.crt"


def ensure_certs(cache_dir, hosts):
    """Returns the certificates for `hosts`, making them once per cache dir
    and host list; concurrent callers wait for the first one."""
    cache_dir = Path(cache_dir)
    cache_dir.mkdir(parents=True, exist_ok=True)
    key = hashlib.sha256("\n".join(hosts).encode()).hexdigest()[:16]
    d = cache_dir / key
    certs = CertSet(d)
    with open(cache_dir / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if certs.bundle.is_file():
            return certs
        d.mkdir(exist_ok=True)
        _authority(d, "trusted")
        _authority(d, "untrusted")
        _leaf(d, "trusted", "server", hosts)
        _leaf(d, "untrusted", "untrusted", hosts)
        system = SYSTEM_BUNDLE.read_bytes() if SYSTEM_BUNDLE.is_file() else b""
        tmp = d / "ca-bundle.tmp"
        tmp.write_bytes(system.rstrip(b"\n") + b"\n" + certs.ca.read_bytes())
        tmp.rename(certs.bundle)
    return certs
