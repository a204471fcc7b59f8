"""The build backend of the ferrow Python package (PEP 517), with nothing to install first.

It writes what CMake writes for the installed package: the constants of the C headers
(_constants.py) and what the build knew (_build.py: the version, the libraries' soname
version and where to find them), beside the package's own modules. The libraries' directory
comes from the config setting library-dir, else FERROW_LIBRARY_DIR, else pkg-config's
ferrow32, else none (the system's search finds them).
"""
import base64
import hashlib
import io
import os
import re
import subprocess
import tarfile
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # python/
_HEADERS = ["transfer/include/ferrow_codes.h", "transfer/include/ferrow32.h",
            "serial/include/tamrel32.h"]
_DEFINE = re.compile(r"^#define ((?:TQ|TAMREL)_[A-Z0-9_]+) +\(?(0x[0-9A-Fa-f]+|-?[0-9]+|'.')\)?")
_SUMMARY = ("XMODEM and YMODEM file transfer over serial ports through the tamrel32 and "
            "ferrow32 libraries (ctypes)")


def _input(relative):
    """A file of the project: in an unpacked source archive under _inputs, else in the
    source tree around this directory."""
    for root in (os.path.join(_HERE, "_inputs"), os.path.dirname(_HERE)):
        path = os.path.join(root, relative)
        if os.path.exists(path):
            return path
    raise FileNotFoundError("the package's build needs %s of the project" % relative)


def version():
    """The project's version, from project(ferrow VERSION x.y.z) in its CMakeLists.txt."""
    with open(_input("CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(ferrow VERSION ([0-9.]+)", f.read())
    if not found:
        raise ValueError("no project(ferrow VERSION ...) in CMakeLists.txt")
    return found.group(1)


def constants_text():
    """_constants.py: every TQ_* and TAMREL_* number (or character) the headers define."""
    lines = ['"""The TQ_* and TAMREL_* constants of the C headers (generated)."""']
    for header in _HEADERS:
        with open(_input(header), encoding="utf-8") as f:
            for line in f:
                match = _DEFINE.match(line)
                if match:
                    value = match.group(2)
                    value = "ord('%s')" % value[1] if value.startswith("'") else value
                    lines.append("%s = %s" % (match.group(1), value))
    return "\n".join(lines) + "\n"


def _library_dirs(config_settings):
    chosen = (config_settings or {}).get("library-dir") or os.environ.get("FERROW_LIBRARY_DIR")
    if chosen:
        return [os.path.abspath(d) for d in chosen.split(os.pathsep) if d]
    try:
        found = subprocess.run(["pkg-config", "--variable=libdir", "ferrow32"],
                               capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return []
    libdir = found.stdout.strip() if found.returncode == 0 else ""
    return [libdir] if libdir else []


def build_text(config_settings):
    """_build.py, as CMake writes it."""
    v = version()
    return ('"""What the build knew (generated)."""\n'
            'VERSION = "%s"\nSOVERSION = %s\n'
            "# Directories of the libraries, relative to this package's directory or absolute.\n"
            "LIBRARY_DIRS = %r\n" % (v, v.split(".")[0], _library_dirs(config_settings)))


def _package_files(config_settings):
    """(name in the archive, bytes) of the package."""
    source = os.path.join(_HERE, "ferrow")
    files = []
    for name in sorted(os.listdir(source)):
        if name.endswith(".py") and name not in ("_build.py", "_constants.py"):
            with open(os.path.join(source, name), "rb") as f:
                files.append(("ferrow/" + name, f.read()))
    files.append(("ferrow/_constants.py", constants_text().encode()))
    files.append(("ferrow/_build.py", build_text(config_settings).encode()))
    return files


def _metadata():
    return ("Metadata-Version: 2.1\nName: ferrow\nVersion: %s\nSummary: %s\nLicense: MIT\n"
            "Requires-Python: >=3.6\n" % (version(), _SUMMARY))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """Writes ferrow-VERSION-py3-none-any.whl into wheel_directory; returns its name."""
    info = "ferrow-%s.dist-info" % version()
    files = _package_files(config_settings) + [
        (info + "/METADATA", _metadata().encode()),
        (info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: ferrow_backend\n"
                          b"Root-Is-Purelib: true\nTag: py3-none-any\n")]
    record = []
    for name, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        record.append("%s,sha256=%s,%d" % (name, digest.decode(), len(data)))
    record.append(info + "/RECORD,,")
    files.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    wheel = "ferrow-%s-py3-none-any.whl" % version()
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
    return wheel


def build_sdist(sdist_directory, config_settings=None):
    """Writes ferrow-VERSION.tar.gz: this directory's sources and, under _inputs, the
    project's files the build reads."""
    base = "ferrow-%s" % version()
    members = [("pyproject.toml", os.path.join(_HERE, "pyproject.toml")),
               ("build_backend/ferrow_backend.py", os.path.abspath(__file__))]
    source = os.path.join(_HERE, "ferrow")
    members += [("ferrow/" + n, os.path.join(source, n)) for n in sorted(os.listdir(source))
                if n.endswith(".py") and n not in ("_build.py", "_constants.py")]
    members += [("_inputs/" + r, _input(r)) for r in _HEADERS + ["CMakeLists.txt"]]
    archive = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz") as tar:
        for name, path in members:
            with open(path, "rb") as f:
                data = f.read()
            entry = tarfile.TarInfo("%s/%s" % (base, name))
            entry.size, entry.mode = len(data), 0o644
            tar.addfile(entry, io.BytesIO(data))
        entry = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode()
        entry.size, entry.mode = len(data), 0o644
        tar.addfile(entry, io.BytesIO(data))
    return archive
