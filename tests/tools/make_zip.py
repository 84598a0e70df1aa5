#!/usr/bin/env python3
"""Makes a ZIP archive from a JSON list of entries, names taken exactly as given (so tests can
write names no archiver would: "../x", "/abs", "C:/x", control characters). Python standard
library only.

  make_zip.py OUT.zip SPEC.json      SPEC: [{"name": "a/b.txt",        # raw name
                                              "data": "text",          # or "size": N zeros,
                                                                       # or "file": a path
                                              "method": "deflate",     # stored|deflate|bzip2|lzma|xz
                                              "compressed_hex": "fd37",  # the entry's compressed
                                                                       # bytes as given (optional)
                                              "mode": 33261,           # Unix st_mode (optional)
                                              "utf8": false}, ...]     # name in UTF-8 (else cp437)
  make_zip.py OUT.zip -              the same spec on standard input
"""
import json
import lzma
import sys
import zipfile

ZIP_XZ = 95  # not one of zipfile's own methods
METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA, "xz": ZIP_XZ}


class Given:
    """Compressed bytes written as given, whatever the data (headers no compressor would make)."""

    def __init__(self, data):
        self.data = data

    def compress(self, _):
        return b""

    def flush(self):
        return self.data


class Xz:
    def __init__(self):
        self.xz = lzma.LZMACompressor(lzma.FORMAT_XZ)

    def compress(self, data):
        return self.xz.compress(data)

    def flush(self):
        return self.xz.flush()


# zipfile asks these for each entry's compressor; `given` is set per entry.
given = None
own_compressor, own_check = zipfile._get_compressor, zipfile._check_compression
zipfile._get_compressor = lambda method, level=None: (
    Given(given) if given is not None else Xz() if method == ZIP_XZ else own_compressor(method, level))
zipfile._check_compression = lambda method: method == ZIP_XZ or own_check(method)


def main(argv):
    global given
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
            if "file" in e:
                with open(e["file"], "rb") as f:
                    data = f.read()
            else:
                data = bytes(e["size"]) if "size" in e else e.get("data", "").encode()
            given = bytes.fromhex(e["compressed_hex"]) if "compressed_hex" in e else None
            z.writestr(info, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
