#!/usr/bin/env python3
"""Makes signed, packed client files for the launcher's tests, demo and benchmarks.

Every check value comes from tools nobody here wrote:
  packing     xz --format=lzma (the real uncompressed size patched into the header)
  digest      openssl dgst -whirlpool (legacy provider), or rhash --whirlpool
  signature   openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none over the
              512-byte block 0x01 || Whirlpool-512 digest (raw RSA with the
              private key), written as Base64 without '=' padding (683
              characters; --signature-form picks another form a server may
              write)
  CRC-32      python3 zlib.crc32

One call adds one file (index n) to an output folder:
  OUT/file_<n>.lzma       the body to serve
  OUT/client_files.cfg    the configuration lines (binary_count, download_name_<n>,
                          download_crc_<n>, download_hash_<n>), rewritten each call
  OUT/routes.json         content-server routes: the exact download URL of every file
                          ("<url-path>client?binaryType=3&fileName=<name>&crc=<crc>")

--routes FILE puts the routes into another file (several folders, one server);
--batch FILE runs one call per line of FILE (each line holds the other options).

Signature forms (--signature-form): unpadded (the default), leading-zero (a
0x00 byte before the 512 signature bytes: 684 characters, no '='), minimal (the
signature's leading zero bytes left out: 682 characters for a signature below
2^4088; refused for one that has none), padded (standard Base64 with '=':
684 characters that decode to the signature times 256, which the launcher
refuses).

Faults for negative tests: --unpatched-size, --bad-properties, --truncate N,
--padded-signature (--signature-form padded), --sign-file OTHER (signature of another file's digest),
--content-type TYPE, --status CODE, --delay SECONDS, --flip-digest-tail (the
signed digest differs from the file's in its last byte only), --stall-after N
(the server sends N body bytes, then holds the connection silent),
--trailing-bytes N (N bytes after the stream; with --drip-trailing only they
drip, at --drip-bytes per --drip-interval).
"""

import argparse
import base64
import json
import os
import shlex
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

MODULUS_BYTES = 512


def whirlpool(path):
    try:
        out = subprocess.run(["openssl", "dgst", "-whirlpool", "-provider", "legacy", "-provider", "default",
                              "-r", path], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        out = subprocess.run(["rhash", "--whirlpool", path], check=True, capture_output=True, text=True).stdout
    digest = bytes.fromhex(out.split()[0])
    assert len(digest) == 64
    return digest


def sign(digest, key, workdir):
    block = b"\x01" + digest
    padded = b"\x00" * (MODULUS_BYTES - len(block)) + block
    src = os.path.join(workdir, "block.bin")
    dst = os.path.join(workdir, "signature.bin")
    with open(src, "wb") as f:
        f.write(padded)
    subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt", "rsa_padding_mode:none",
                    "-in", src, "-out", dst], check=True, capture_output=True)
    with open(dst, "rb") as f:
        return f.read()


def signature_text(signature, form):
    assert len(signature) == MODULUS_BYTES
    if form == "leading-zero":
        signature = b"\x00" + signature
    elif form == "minimal":
        if signature[0] != 0:
            sys.exit("--signature-form minimal needs a signature below 2^4088 (vary the content)")
        signature = signature.lstrip(b"\x00")
    text = base64.b64encode(signature).decode("ascii")
    return text if form == "padded" else text.rstrip("=")


def pack(path, preset):
    with open(path, "rb") as src:
        packed = subprocess.run(["xz", "--format=lzma", "-c", "-%d" % preset], stdin=src, check=True,
                                capture_output=True).stdout
    return bytearray(packed)


def crc32(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return crc & 0xFFFFFFFF
            crc = zlib.crc32(chunk, crc)


def read_config(path):
    lines = {}
    if os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                if "=" in line:
                    k, v = line.split("=", 1)
                    lines[k] = v
    return lines


def parser():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--key", help="private key (PEM)")
    p.add_argument("--batch", help="a file of option lines, one file each")
    p.add_argument("--out-dir")
    p.add_argument("--routes", help="routes file (default OUT/routes.json)")
    p.add_argument("--index", type=int, default=0)
    p.add_argument("--name", help="file name in the client folder")
    p.add_argument("--input", help="the file's content")
    p.add_argument("--url-path", default="/files/", help="path part of the codebase")
    p.add_argument("--binary-type", type=int, default=3)
    p.add_argument("--unpatched-size", action="store_true", help="keep xz's unknown-size mark")
    p.add_argument("--declare-size", type=int, default=-1, help="declare this uncompressed size instead")
    p.add_argument("--bad-properties", action="store_true", help="an lc/lp/pb byte the decoder refuses")
    p.add_argument("--truncate", type=int, default=-1, help="cut the body to this many bytes")
    p.add_argument("--padded-signature", action="store_true", help="standard Base64 with '=' padding")
    p.add_argument("--signature-form", default="unpadded", choices=["unpadded", "leading-zero", "minimal", "padded"],
                   help="how the signature is written (see above)")
    p.add_argument("--sign-file", help="sign this file's digest instead")
    p.add_argument("--content-type", default="application/octet-stream")
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--delay", type=float, default=0, help="seconds the server waits before answering")
    p.add_argument("--drip-bytes", type=int, default=0, help="serve the body in chunks of this size ...")
    p.add_argument("--drip-interval", type=float, default=0, help="... this many seconds apart")
    p.add_argument("--trailing-bytes", type=int, default=0, help="append this many bytes after the stream")
    p.add_argument("--drip-trailing", action="store_true", help="send the stream at once, drip only what follows")
    p.add_argument("--flip-digest-tail", action="store_true", help="sign the digest with its last byte changed")
    p.add_argument("--stall-after", type=int, default=-1, help="the server stops sending after this many bytes")
    p.add_argument("--preset", type=int, default=6, help="xz preset")
    return p


def main():
    p = parser()
    a = p.parse_args()
    if a.batch:
        with open(a.batch) as f:
            for line in f:
                if line.strip():
                    b = p.parse_args(shlex.split(line))
                    b.key = b.key or a.key
                    make_one(b)
        return 0
    make_one(a)
    return 0


def make_one(a):
    if not (a.key and a.out_dir and a.name is not None and a.input):
        sys.exit("--key, --out-dir, --name and --input are needed")

    os.makedirs(a.out_dir, exist_ok=True)
    size = os.path.getsize(a.input)
    crc = crc32(a.input)
    with tempfile.TemporaryDirectory() as work:
        body = pack(a.input, a.preset)
        digest = whirlpool(a.sign_file or a.input)
        if a.flip_digest_tail:
            digest = digest[:-1] + bytes([digest[-1] ^ 1])
        signature = sign(digest, a.key, work)
    if not a.unpatched_size:
        body[5:13] = struct.pack("<Q", size if a.declare_size < 0 else a.declare_size)
    if a.bad_properties:
        body[0] = 225
    if a.truncate >= 0:
        del body[a.truncate:]
    stream_length = len(body)
    body += b"t" * a.trailing_bytes
    text = signature_text(signature, "padded" if a.padded_signature else a.signature_form)

    body_path = os.path.abspath(os.path.join(a.out_dir, "file_%d.lzma" % a.index))
    with open(body_path, "wb") as f:
        f.write(body)

    cfg_path = os.path.join(a.out_dir, "client_files.cfg")
    cfg = read_config(cfg_path)
    cfg["download_name_%d" % a.index] = a.name
    cfg["download_crc_%d" % a.index] = str(crc)
    cfg["download_hash_%d" % a.index] = text
    count = 1 + max(int(k.rsplit("_", 1)[1]) for k in cfg if k.startswith("download_name_"))
    cfg["binary_count"] = str(count)
    with open(cfg_path, "w", encoding="latin-1") as f:
        f.write("binary_count=%s\n" % cfg.pop("binary_count"))
        for k in sorted(cfg, key=lambda k: (int(k.rsplit("_", 1)[1]), k)):
            f.write("%s=%s\n" % (k, cfg[k]))

    routes_path = a.routes or os.path.join(a.out_dir, "routes.json")
    routes = {"routes": {}}
    if os.path.exists(routes_path):
        with open(routes_path) as f:
            routes = json.load(f)
    target = "%sclient?binaryType=%d&fileName=%s&crc=%d" % (
        a.url_path, a.binary_type, urllib.parse.quote(a.name, safe="/-._~"), crc)
    route = {"status": a.status, "body_file": body_path}
    if a.delay:
        route["delay"] = a.delay
    if a.drip_bytes:
        route["drip_bytes"] = a.drip_bytes
        route["drip_interval"] = a.drip_interval
        if a.drip_trailing:
            route["drip_after"] = stream_length
    if a.stall_after >= 0:
        route["stall_after"] = a.stall_after
    if a.content_type:
        route["headers"] = {"Content-Type": a.content_type}
    routes["routes"][target] = route
    with open(routes_path, "w") as f:
        json.dump(routes, f, indent=1)
    print(target)


if __name__ == "__main__":
    sys.exit(main())
