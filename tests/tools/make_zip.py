#!/usr/bin/env python3
"""Makes a ZIP archive from a JSON list of entries, names taken exactly as given (so tests can
write names no archiver would: "../x", "/abs", "C:/x", control characters). Python standard
library only.

  make_zip.py OUT.zip SPEC.json      SPEC: [{"name": "a/b.txt",        # raw name
                                              "data": "text",          # or "size": N zeros
                                              "method": "deflate",     # stored|deflate|bzip2|lzma
                                              "mode": 33261,           # Unix st_mode (optional)
                                              "utf8": false}, ...]     # name in UTF-8 (else cp437)
  make_zip.py OUT.zip -              the same spec on standard input
"""
import json
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


def main(argv):
    out, spec_file = argv
    spec = json.load(sys.stdin if spec_file == "-" else open(spec_file))
    with zipfile.ZipFile(out, "w") as z:
        for e in spec:
            info = zipfile.ZipInfo("x")
            info.filename = e["name"]  # kept as given, separators and all
            info.compress_type = METHODS[e.get("method", "deflate")]
            if "mode" in e:
                info.create_system = 3
                info.external_attr = e["mode"] << 16
            if e.get("utf8"):
                info.flag_bits |= 0x800
            data = bytes(e["size"]) if "size" in e else e.get("data", "").encode()
            z.writestr(info, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
