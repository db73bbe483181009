#!/usr/bin/env python3
"""Seeds a corpus directory per fuzz target from fuzz/seeds/ and the test data.

Usage: fuzz/seed_corpora.py OUT_DIR. Files are named by the SHA-1 of their content, so seeding
again adds nothing twice and keeps what the fuzzer found since.
"""
import hashlib
import json
import pathlib
import re
import sys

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
