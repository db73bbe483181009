#!/usr/bin/env python3
"""Seeds a corpus directory per fuzz target from fuzz/seeds/ and the test data.

Usage: fuzz/seed_corpora.py OUT_DIR. Files are named by the SHA-1 of their content, so seeding
again adds nothing twice and keeps what the fuzzer found since.
"""
import gzip
import hashlib
import io
import json
import pathlib
import re
import sys
import tarfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTDATA = ROOT / "tests" / "testdata"


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings_in(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from strings_in(v)


def load(path):
    return json.loads(path.read_text(encoding="utf-8"))


def compressed_archive(entries, tar_format=tarfile.GNU_FORMAT):
    """A gzip-compressed tar archive of (name, type, data, mode) entries."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format) as archive:
        for name, kind, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.type, info.mode = kind, mode
            if kind == tarfile.REGTYPE:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
            else:
                info.linkname = data.decode()
                archive.addfile(info)
    return gzip.compress(buffer.getvalue(), mtime=0)


def appimage_packages():
    image = b"\x7fELF" + bytes(range(60)) + b"the new image"
    reg, folder, link = tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE
    yield image
    yield compressed_archive([("Ostrel.AppImage", reg, image, 0o755)])
    yield compressed_archive([("README", reg, b"read me", 0o644), ("dist/", folder, b"", 0o755),
                              ("dist/Ostrel_0.1.2_amd64.AppImage", reg, image, 0o750),
                              ("dist/Second.AppImage", reg, b"second", 0o700)])
    yield compressed_archive([("folder.AppImage/", folder, b"", 0o755), ("Ostrel.appimage", reg, image, 0o755),
                              (".AppImage", reg, image, 0o755), ("linked.AppImage", link, b"/etc/passwd", 0o777),
                              ("Last.AppImage", reg, image, 0o4755)])
    yield compressed_archive([("Ostrel.AppImage", reg, image, 0o755)], tarfile.PAX_FORMAT)
    yield compressed_archive([("Ostrel.AppImage", reg, b"", 0o600)], tarfile.USTAR_FORMAT)
    yield gzip.compress(b"not a tar archive", mtime=0)


def seeds_for(target):
    yield from (p.read_bytes() for p in sorted((ROOT / "fuzz" / "seeds" / target).glob("*")))
    if target == "url":
        for case in load(TESTDATA / "url" / "urltestdata.json") + load(TESTDATA / "url" / "toascii.json"):
            if isinstance(case, dict):
                for key in ("input", "base", "href"):
                    if isinstance(case.get(key), str):
                        yield case[key].encode("utf-8", "surrogatepass")
    elif target == "semver":
        yield from (s.encode() for s in strings_in(load(TESTDATA / "semver" / "semver_vectors.json")))
    elif target in ("json_reader", "args", "event_args", "script_message", "sidecar_lines"):
        for path in sorted((ROOT / "fuzz" / "seeds").glob("*/*.json")):
            yield path.read_bytes()
        for case in load(TESTDATA / "url" / "urltestdata.json")[:200]:
            yield json.dumps(case).encode()
        yield (TESTDATA / "minisign" / "cases.json").read_bytes()
    elif target == "release_manifest":
        text = (ROOT / "tests" / "runtime" / "updater" / "rfc3339_test.cpp").read_text()
        yield from (m.encode() for m in re.findall(r'"(\d{4}-[^"]*)"', text))
    elif target == "minisign":
        yield from (p.read_bytes() for p in sorted((TESTDATA / "minisign").glob("*.minisig")))
    elif target == "base64":
        for case in load(TESTDATA / "minisign" / "cases.json")["cases"]:
            yield from (case[key].encode() for key in ("pubkey_b64", "signature_b64"))
        for path in sorted((TESTDATA / "minisign").glob("*.minisig")) + sorted((TESTDATA / "minisign").glob("*.pub")):
            yield from path.read_bytes().splitlines()[1:]
    elif target == "appimage_install":
        yield from appimage_packages()
    elif target == "z85":
        text = (ROOT / "tests" / "libs" / "z85_test.cpp").read_text()
        yield from (m.encode() for m in re.findall(r'"([^"\\]{5,})"', text))


def main():
    out = pathlib.Path(sys.argv[1])
    for target in sys.argv[2:]:
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for seed in seeds_for(target):
            (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


if __name__ == "__main__":
    main()
