"""Cost of password protection, against OpenSSL alone in the same run.

For packages of about 1 MiB and 50 MiB it times a write with and without a
password. The fixed cost of the 100,000-round key derivation is measured on
a tiny workbook and taken off; what remains is set beside AES-256-CBC plus
one HMAC-SHA-512 pass over the same bytes through OpenSSL's libcrypto
(called directly through ctypes), and beside `openssl speed` when the
command is installed.

    python3 bench/bench_encrypt.py [--repeat N]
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


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times), statistics.median(times)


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
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    ssl = OpenSSL()

    tiny = {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "string", "value": "x"}]}]}]}
    tiny_plain, _ = best(lambda: sorvo_xlsx.write(tiny), args.repeat)
    tiny_enc, tiny_enc_median = best(lambda: sorvo_xlsx.write(tiny, {"password": PASSWORD}), args.repeat)
    fixed = tiny_enc - tiny_plain
    print(f"encrypted write of a small workbook ({len(sorvo_xlsx.write(tiny))} byte package): "
          f"{tiny_enc * 1e3:.1f} ms best, {tiny_enc_median * 1e3:.1f} ms median; "
          f"unencrypted {tiny_plain * 1e3:.2f} ms")
    print(f"fixed cost of encryption (key derivation, 100000 SHA-512 rounds, and container): {fixed * 1e3:.1f} ms")
    print()
    print(f"{'package':>10} {'plain':>9} {'encrypted':>10} {'beyond fixed':>13} {'OpenSSL AES+HMAC':>17} {'ratio':>6}")
    for target in (1 << 20, 50 << 20):
        workbook = workbook_of_size(target)
        size = len(sorvo_xlsx.write(workbook))
        plain, _ = best(lambda: sorvo_xlsx.write(workbook), args.repeat)
        enc, _ = best(lambda: sorvo_xlsx.write(workbook, {"password": PASSWORD}), args.repeat)
        padded = (size + 15) // 16 * 16
        data = os.urandom(padded)
        out = ctypes.create_string_buffer(padded)
        ref, _ = best(lambda: ssl.aes_and_hmac(data, out), args.repeat)
        beyond = enc - plain - fixed
        print(f"{size / 2**20:>8.2f}Mi {plain * 1e3:>7.1f}ms {enc * 1e3:>8.1f}ms {beyond * 1e3:>11.1f}ms "
              f"{ref * 1e3:>15.1f}ms {beyond / ref:>6.2f}")
    speed = openssl_speed()
    if speed is not None:
        print(f"\nopenssl speed -evp aes-256-cbc (16 KiB blocks): {speed / 2**20:.0f} MiB/s")


if __name__ == "__main__":
    main()
