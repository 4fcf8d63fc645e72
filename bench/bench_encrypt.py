"""Cost of password protection, against OpenSSL alone in the same run.

For packages of about 1 MiB and 50 MiB it times a write with and without a
password. The fixed cost of the 100,000-round key derivation is measured on
a tiny workbook and taken off; what remains is set beside AES-256-CBC plus
one HMAC-SHA-512 pass over the same bytes through OpenSSL's libcrypto
(called directly through ctypes), and beside `openssl speed` when the
command is installed.

    python3 bench/bench_encrypt.py [--rounds N] [--cpu]
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import time

import sorvo_xlsx

PASSWORD = "benchmark password"


def workbook_of_size(target):
    """One sheet of 64 KiB strings whose package is close to `target` bytes; few cells keep
    the Python-side conversion small next to the bytes."""
    text = "x" * 65536
    cells = max(1, target // len(text))
    return {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "string", "value": text}]}] * cells}]}


class OpenSSL:
    """AES-256-CBC and HMAC-SHA-512 straight from libcrypto."""

    def __init__(self):
        path = ctypes.util.find_library("crypto")
        if path is None:
            raise SystemExit("libcrypto not found")
        lib = ctypes.CDLL(path)
        lib.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
        lib.EVP_aes_256_cbc.restype = ctypes.c_void_p
        lib.EVP_sha512.restype = ctypes.c_void_p
        lib.EVP_EncryptInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p,
                                           ctypes.c_char_p]
        lib.EVP_CIPHER_CTX_set_padding.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.EVP_EncryptUpdate.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.c_char_p, ctypes.c_int]
        lib.EVP_CIPHER_CTX_free.argtypes = [ctypes.c_void_p]
        lib.HMAC.restype = ctypes.c_void_p
        lib.HMAC.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                             ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint)]
        self.lib = lib

    def aes_and_hmac(self, data, out):
        """Encrypts `data` (a multiple of 16 bytes) into `out`, then HMACs `out`."""
        lib = self.lib
        ctx = lib.EVP_CIPHER_CTX_new()
        assert lib.EVP_EncryptInit_ex(ctx, lib.EVP_aes_256_cbc(), None, b"k" * 32, b"i" * 16) == 1
        lib.EVP_CIPHER_CTX_set_padding(ctx, 0)
        n = ctypes.c_int(0)
        assert lib.EVP_EncryptUpdate(ctx, out, ctypes.byref(n), data, len(data)) == 1
        lib.EVP_CIPHER_CTX_free(ctx)
        md = (ctypes.c_ubyte * 64)()
        md_len = ctypes.c_uint(0)
        assert lib.HMAC(lib.EVP_sha512(), b"h" * 64, 64, out, len(data), md, ctypes.byref(md_len))


def openssl_speed():
    if shutil.which("openssl") is None:
        return None
    out = subprocess.run(["openssl", "speed", "-seconds", "2", "-bytes", "16384", "-evp", "aes-256-cbc"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.lower().startswith("aes-256-cbc"):
            return float(line.split()[-1].rstrip("k")) * 1000  # bytes per second
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--cpu", action="store_true", help="measure CPU time instead of wall-clock time")
    args = parser.parse_args()
    ssl = OpenSSL()

    tiny = {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "string", "value": "x"}]}]}]}
    cases = []
    for target in (1 << 20, 50 << 20):
        workbook = workbook_of_size(target)
        size = len(sorvo_xlsx.write(workbook))
        padded = (size + 15) // 16 * 16
        cases.append((workbook, size, os.urandom(padded), ctypes.create_string_buffer(padded)))

    # Every measurement is taken once per round, interleaved, and the best of
    # all rounds is kept: a busy machine slows single runs, not the best one.
    # --cpu counts the process's CPU time (user and system) instead of the
    # wall clock, which a machine shared with other work disturbs less.
    clock = time.process_time if args.cpu else time.perf_counter
    timings = {}

    def timed(key, fn):
        t = clock()
        fn()
        timings.setdefault(key, []).append(clock() - t)

    for _ in range(args.rounds):
        timed("tiny plain", lambda: sorvo_xlsx.write(tiny))
        timed("tiny encrypted", lambda: sorvo_xlsx.write(tiny, {"password": PASSWORD}))
        for i, (workbook, size, data, out) in enumerate(cases):
            timed((i, "plain"), lambda: sorvo_xlsx.write(workbook))
            timed((i, "encrypted"), lambda: sorvo_xlsx.write(workbook, {"password": PASSWORD}))
            timed((i, "openssl"), lambda: ssl.aes_and_hmac(data, out))
            timed((i, "openssl, new output"),
                  lambda: ssl.aes_and_hmac(data, ctypes.create_string_buffer(len(data))))
    best = {key: min(values) for key, values in timings.items()}
    median = {key: statistics.median(values) for key, values in timings.items()}

    fixed = best["tiny encrypted"] - best["tiny plain"]
    print(f"clock: {'CPU time of this process' if args.cpu else 'wall clock'}, best of {args.rounds} rounds")
    print(f"encrypted write of a small workbook ({len(sorvo_xlsx.write(tiny))} byte package): "
          f"{best['tiny encrypted'] * 1e3:.1f} ms best, {median['tiny encrypted'] * 1e3:.1f} ms median "
          f"(unencrypted {best['tiny plain'] * 1e3:.2f} ms)")
    print(f"fixed cost of encryption (100000-round key derivation, container): {fixed * 1e3:.1f} ms")
    print()
    print("beyond = encrypted write - unencrypted write - fixed cost; OpenSSL = AES-256-CBC then one HMAC-SHA-512")
    print("pass over the same bytes through libcrypto, into a reused output buffer / into a new one")
    print(f"{'package':>10} {'plain':>9} {'encrypted':>10} {'beyond':>9} {'(MiB/s)':>8} {'OpenSSL':>9} {'ratio':>6} "
          f"{'OpenSSL new':>12} {'ratio':>6}")
    for i, (_, size, _, _) in enumerate(cases):
        beyond = best[(i, "encrypted")] - best[(i, "plain")] - fixed
        ref, ref_new = best[(i, "openssl")], best[(i, "openssl, new output")]
        print(f"{size / 2**20:>8.2f}Mi {best[(i, 'plain')] * 1e3:>7.1f}ms {best[(i, 'encrypted')] * 1e3:>8.1f}ms "
              f"{beyond * 1e3:>7.1f}ms {size / 2**20 / max(beyond, 1e-9):>8.0f} {ref * 1e3:>7.1f}ms {beyond / ref:>6.2f} "
              f"{ref_new * 1e3:>10.1f}ms "
              f"{beyond / ref_new:>6.2f}")
    speed = openssl_speed()
    if speed is not None:
        print(f"\nopenssl speed -evp aes-256-cbc (16 KiB blocks): {speed / 2**20:.0f} MiB/s")


if __name__ == "__main__":
    main()
