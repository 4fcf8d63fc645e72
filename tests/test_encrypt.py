"""Password protection: agile encryption inside a compound file."""

import base64
import errno
import hashlib
import hmac
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import msoffcrypto
import olefile
import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from msoffcrypto.exceptions import InvalidKeyError

import sorvo_xlsx
from helpers import native_env

NATIVE = Path(__file__).resolve().parent / "native"

NS_ENC = "http://schemas.microsoft.com/office/2006/encryption"
NS_P = "http://schemas.microsoft.com/office/2006/keyEncryptor/password"
CIPHER = ('blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" '
          'cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512"')
CFB_SIGNATURE = bytes.fromhex("D0CF11E0A1B11AE1")

BLOCK_VERIFIER_INPUT = bytes.fromhex("FEA7D2763B4B9E79")
BLOCK_VERIFIER_VALUE = bytes.fromhex("D7AA0F6D3061344E")
BLOCK_KEY_VALUE = bytes.fromhex("146E0BE7ABACD0D6")
BLOCK_HMAC_KEY = bytes.fromhex("5FB2AD010CB9E1F6")
BLOCK_HMAC_VALUE = bytes.fromhex("A0677F02B22C8433")

PASSWORD = "correct horse"

# A column width of 300 is clamped: the write reports a lint.
WORKBOOK = {
    "sheets": [{
        "name": "Report",
        "columns": [{"width": 300}],
        "rows": [
            {"cells": [{"type": "string", "value": "Region"}, {"type": "number", "value": 1.5}]},
            {"cells": [{"type": "string", "value": "Süd"}, {"type": "boolean", "value": True}]},
        ],
    }]
}
ROWS = {"sheetName": "Data", "rows": WORKBOOK["sheets"][0]["rows"]}


# --- helpers -----------------------------------------------------------------

def msoffcrypto_decrypt(data, password):
    """Decrypts with password and integrity verification on."""
    office = msoffcrypto.OfficeFile(io.BytesIO(data))
    office.load_key(password=password, verify_password=True)
    out = io.BytesIO()
    office.decrypt(out, verify_integrity=True)
    return out.getvalue()


def open_ole(data):
    ole = olefile.OleFileIO(io.BytesIO(data), raise_defects=olefile.DEFECT_INCORRECT)
    assert ole.parsing_issues == []
    return ole


def streams(data):
    ole = open_ole(data)
    assert sorted(ole.listdir(streams=True, storages=True)) == [["EncryptedPackage"], ["EncryptionInfo"]]
    result = {name: ole.openstream(name).read() for name in ("EncryptionInfo", "EncryptedPackage")}
    ole.close()
    return result


def encryption_info(data):
    """The header bytes, the XML text and its Base64 values decoded, by attribute."""
    info = streams(data)["EncryptionInfo"]
    header, text = info[:8], info[8:].decode("utf-8")
    root = ET.fromstring(text[text.index("\r\n") + 2:])
    key_data = root.find(f"{{{NS_ENC}}}keyData")
    integrity = root.find(f"{{{NS_ENC}}}dataIntegrity")
    key = root.find(f"{{{NS_ENC}}}keyEncryptors/{{{NS_ENC}}}keyEncryptor/{{{NS_P}}}encryptedKey")
    b64 = {
        "keyDataSalt": key_data.get("saltValue"),
        "encryptedHmacKey": integrity.get("encryptedHmacKey"),
        "encryptedHmacValue": integrity.get("encryptedHmacValue"),
        "passwordSalt": key.get("saltValue"),
        "encryptedVerifierHashInput": key.get("encryptedVerifierHashInput"),
        "encryptedVerifierHashValue": key.get("encryptedVerifierHashValue"),
        "encryptedKeyValue": key.get("encryptedKeyValue"),
    }
    values = {name: base64.b64decode(v, validate=True) for name, v in b64.items()}
    return header, text, b64, values


def aes_decrypt(key, iv, data):
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return decryptor.update(data) + decryptor.finalize()


def password_key(password, salt):
    x = hashlib.sha512(salt + password.encode("utf-16-le")).digest()
    for j in range(100000):
        x = hashlib.sha512(struct.pack("<I", j) + x).digest()
    return x


def unlock(values, password):
    """What a reader derives from the password: whether it verifies, the
    verifier input and the secret key."""
    x = password_key(password, values["passwordSalt"])
    iv = values["passwordSalt"]

    def k(block):
        return hashlib.sha512(x + block).digest()[:32]

    verifier = aes_decrypt(k(BLOCK_VERIFIER_INPUT), iv, values["encryptedVerifierHashInput"])
    verifier_hash = aes_decrypt(k(BLOCK_VERIFIER_VALUE), iv, values["encryptedVerifierHashValue"])
    secret_key = aes_decrypt(k(BLOCK_KEY_VALUE), iv, values["encryptedKeyValue"])
    return verifier_hash == hashlib.sha512(verifier).digest(), verifier, secret_key


def integrity(values, secret_key):
    """The decrypted HMAC key and HMAC value."""
    salt = values["keyDataSalt"]
    iv_key = hashlib.sha512(salt + BLOCK_HMAC_KEY).digest()[:16]
    iv_value = hashlib.sha512(salt + BLOCK_HMAC_VALUE).digest()[:16]
    return (aes_decrypt(secret_key, iv_key, values["encryptedHmacKey"]),
            aes_decrypt(secret_key, iv_value, values["encryptedHmacValue"]))


def decrypt_segments(payload, secret_key, key_data_salt):
    """All segments decrypted, zero padding included."""
    out = bytearray()
    body = payload[8:]
    for i in range(0, len(body), 4096):
        iv = hashlib.sha512(key_data_salt + struct.pack("<I", i // 4096)).digest()[:16]
        out += aes_decrypt(secret_key, iv, body[i:i + 4096])
    return bytes(out)


def one_cell_workbook(text):
    return {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "string", "value": text}]}]}]}


def package_of_size(size):
    """A workbook whose package is exactly `size` bytes (stored ZIP: it grows with the text)."""
    base = len(sorvo_xlsx.write(one_cell_workbook("")))
    workbook = one_cell_workbook("a" * (size - base))
    assert len(sorvo_xlsx.write(workbook)) == size
    return workbook


# --- the four write functions --------------------------------------------------

WRITES = {
    "write": lambda opts: sorvo_xlsx.write(WORKBOOK, opts),
    "write_full": lambda opts: sorvo_xlsx.write_full(WORKBOOK, opts),
    "write_from_json text": lambda opts: sorvo_xlsx.write_from_json(json.dumps(WORKBOOK), opts),
    "write_from_json value": lambda opts: sorvo_xlsx.write_from_json(WORKBOOK, opts),
    "write_rows": lambda opts: sorvo_xlsx.write_rows(ROWS, opts),
    "WorkbookWriter": lambda opts: stream_write(opts),
}


def stream_write(opts):
    writer = sorvo_xlsx.WorkbookWriter(opts=opts)
    sheet = WORKBOOK["sheets"][0]
    writer.start_sheet({"name": sheet["name"], "columns": sheet["columns"]})
    for row in sheet["rows"]:
        writer.write_row(row)
    return writer.finish()


@pytest.mark.parametrize("name", WRITES)
def test_every_write_function_encrypts_the_package_it_would_write(name):
    plain = WRITES[name](None)
    encrypted = WRITES[name]({"password": PASSWORD})
    if name in ("write_full", "WorkbookWriter"):
        (plain, plain_lints), (encrypted, lints) = plain, encrypted
        assert lints == plain_lints and [lint["code"] for lint in lints] == ["ClampedColumnWidth"]
    assert plain.startswith(b"PK\x03\x04")
    assert encrypted.startswith(CFB_SIGNATURE)
    assert msoffcrypto_decrypt(encrypted, PASSWORD) == plain
    with pytest.raises(InvalidKeyError):
        msoffcrypto_decrypt(encrypted, PASSWORD + "!")


@pytest.mark.parametrize("password", [
    " ",
    "x",
    "pässwörd",
    "密码 \U0001F511 \U00010348",  # code points above U+FFFF: surrogate pairs
    "a\x00b",  # an embedded NUL is part of the password
    "long " * 200,
])
def test_passwords_round_trip(password):
    plain = sorvo_xlsx.write(WORKBOOK)
    encrypted = sorvo_xlsx.write(WORKBOOK, {"password": password})
    assert msoffcrypto_decrypt(encrypted, password) == plain
    with pytest.raises(InvalidKeyError):
        msoffcrypto_decrypt(encrypted, password[:-1] or "?")


@pytest.mark.parametrize("opts", [None, {}, {"password": ""}])
def test_no_or_empty_password_leaves_the_package_unencrypted(opts):
    assert sorvo_xlsx.write(WORKBOOK, opts) == sorvo_xlsx.write(WORKBOOK)
    assert sorvo_xlsx.write(WORKBOOK, opts).startswith(b"PK\x03\x04")


def test_password_of_the_wrong_type_is_a_type_error():
    with pytest.raises(TypeError):
        sorvo_xlsx.write(WORKBOOK, {"password": b"bytes"})
    with pytest.raises(TypeError):
        sorvo_xlsx.write(WORKBOOK, {"password": None})


# --- the container -------------------------------------------------------------

def test_container_is_a_version_3_compound_file_with_exactly_two_streams():
    plain = sorvo_xlsx.write(WORKBOOK)
    data = sorvo_xlsx.write(WORKBOOK, {"password": PASSWORD})
    assert data[:8] == CFB_SIGNATURE
    major, byte_order, sector_shift, mini_shift = struct.unpack_from("<HHHH", data, 0x1A)
    assert (major, byte_order, sector_shift, mini_shift) == (3, 0xFFFE, 9, 6)
    # Version 3 has no directory sector count; the mini stream holds streams below 4096 bytes.
    assert struct.unpack_from("<I", data, 0x28)[0] == 0
    assert struct.unpack_from("<I", data, 0x38)[0] == 4096
    assert len(data) % 512 == 0
    ole = open_ole(data)
    assert ole.sector_size == 512 and ole.mini_sector_size == 64
    # Streams were created in this order, directly under the root.
    entries = [e for e in ole.direntries if e is not None]
    assert [e.name for e in entries] == ["Root Entry", "EncryptionInfo", "EncryptedPackage"]
    ole.close()

    s = streams(data)
    assert s["EncryptionInfo"][:8] == bytes.fromhex("0400040040000000")
    assert s["EncryptionInfo"][8:].startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<encryption ')
    assert struct.unpack_from("<Q", s["EncryptedPackage"])[0] == len(plain)


def test_encryption_info_xml_is_written_exactly():
    header, text, b64, values = encryption_info(sorvo_xlsx.write(WORKBOOK, {"password": PASSWORD}))
    assert header == b"\x04\x00\x04\x00\x40\x00\x00\x00"
    expected = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        f'<encryption xmlns="{NS_ENC}" xmlns:p="{NS_P}">'
        f'<keyData saltSize="16" {CIPHER} saltValue="{b64["keyDataSalt"]}"/>'
        f'<dataIntegrity encryptedHmacKey="{b64["encryptedHmacKey"]}" '
        f'encryptedHmacValue="{b64["encryptedHmacValue"]}"/>'
        f'<keyEncryptors><keyEncryptor uri="{NS_P}">'
        f'<p:encryptedKey spinCount="100000" saltSize="16" {CIPHER} saltValue="{b64["passwordSalt"]}" '
        f'encryptedVerifierHashInput="{b64["encryptedVerifierHashInput"]}" '
        f'encryptedVerifierHashValue="{b64["encryptedVerifierHashValue"]}" '
        f'encryptedKeyValue="{b64["encryptedKeyValue"]}"/>'
        '</keyEncryptor></keyEncryptors></encryption>'
    )
    assert text == expected
    sizes = {"keyDataSalt": 16, "passwordSalt": 16, "encryptedVerifierHashInput": 16,
             "encryptedVerifierHashValue": 64, "encryptedKeyValue": 32,
             "encryptedHmacKey": 64, "encryptedHmacValue": 64}
    assert {name: len(v) for name, v in values.items()} == sizes
    # Standard alphabet with "=" padding, no line breaks.
    assert all(base64.b64encode(values[name]).decode() == b64[name] for name in b64)


def test_password_verifier_secret_key_and_integrity_hold():
    plain = sorvo_xlsx.write(WORKBOOK)
    data = sorvo_xlsx.write(WORKBOOK, {"password": PASSWORD})
    _, _, _, values = encryption_info(data)
    payload = streams(data)["EncryptedPackage"]

    verified, _, secret_key = unlock(values, PASSWORD)
    assert verified and len(secret_key) == 32
    assert not unlock(values, "wrong")[0]

    hmac_key, hmac_value = integrity(values, secret_key)
    assert hmac.new(hmac_key, payload, hashlib.sha512).digest() == hmac_value
    tampered = payload[:-1] + bytes([payload[-1] ^ 1])
    assert hmac.new(hmac_key, tampered, hashlib.sha512).digest() != hmac_value

    salt = values["keyDataSalt"]
    assert decrypt_segments(payload, secret_key, salt)[:len(plain)] == plain


def test_two_encryptions_differ_in_every_random_field():
    first = sorvo_xlsx.write(WORKBOOK, {"password": PASSWORD})
    second = sorvo_xlsx.write(WORKBOOK, {"password": PASSWORD})
    values_1, values_2 = encryption_info(first)[3], encryption_info(second)[3]
    assert all(values_1[name] != values_2[name] for name in values_1)
    payload_1, payload_2 = streams(first)["EncryptedPackage"], streams(second)["EncryptedPackage"]
    assert payload_1[:8] == payload_2[:8]
    assert all(a != b for a, b in zip(
        (payload_1[i:i + 16] for i in range(8, len(payload_1), 16)),
        (payload_2[i:i + 16] for i in range(8, len(payload_2), 16))))
    assert unlock(values_1, PASSWORD)[2] != unlock(values_2, PASSWORD)[2]


@pytest.mark.parametrize("size, payload_size", [
    (8192, 8 + 8192),   # two whole segments, no padding
    (8193, 8 + 8208),   # one byte into a third segment: 15 bytes of zero padding
    (12288 - 1, 8 + 12288),
])
def test_segment_padding(size, payload_size):
    workbook = package_of_size(size)
    plain = sorvo_xlsx.write(workbook)
    data = sorvo_xlsx.write(workbook, {"password": PASSWORD})
    payload = streams(data)["EncryptedPackage"]
    assert len(payload) == payload_size
    assert struct.unpack_from("<Q", payload)[0] == size
    values = encryption_info(data)[3]
    decrypted = decrypt_segments(payload, unlock(values, PASSWORD)[2], values["keyDataSalt"])
    assert decrypted[:size] == plain
    assert decrypted[size:] == bytes(payload_size - 8 - size)
    assert msoffcrypto_decrypt(data, PASSWORD) == plain


def big_workbook(size):
    """A workbook whose package is about `size` bytes (each row takes 1095)."""
    rows = [{"cells": [{"type": "string", "value": f"{i:07d}" + "x" * 1000}]} for i in range(size // 1095)]
    return {"sheets": [{"name": "Big", "rows": rows}]}


@pytest.mark.parametrize("size, difat_sectors", [
    (500_000, 0),
    (7_000_000, 0),     # 108 FAT sectors, all listed in the header
    (8_000_000, 1),     # beyond 109 FAT sectors a DIFAT sector lists the rest
    (60_000_000, 7),
])
def test_large_packages_round_trip(size, difat_sectors):
    workbook = big_workbook(size)
    plain = sorvo_xlsx.write(workbook)
    data = sorvo_xlsx.write(workbook, {"password": PASSWORD})
    assert struct.unpack_from("<HH", data, 0x1A)[0] == 3
    assert struct.unpack_from("<I", data, 0x48)[0] == difat_sectors
    assert len(streams(data)["EncryptedPackage"]) == 8 + (len(plain) + 15) // 16 * 16
    assert msoffcrypto_decrypt(data, PASSWORD) == plain


# --- native fixtures: payload sizes no workbook reaches, random-generator faults --

def _compiler(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


@pytest.fixture(scope="module")
def container_driver(native_drivers):
    """The compound-file writer alone, built with the sanitizers."""
    return native_drivers["compound_file_driver"]


def _pattern(n, mul, add):
    cycle = bytes((mul * i + add) % 251 for i in range(251))
    return (cycle * (n // 251 + 1))[:n]


def _build_and_read_back(driver, directory, cases, sector=None):
    """Builds the files (in `sector`-byte sectors, else those the size chooses)
    and reads them back; returns each file's number of DIFAT sectors."""
    option = ["--sector", str(sector)] if sector else []
    subprocess.run([str(driver), str(directory), *option, *(f"{i}:{p}" for i, p in cases)], check=True,
                   env=native_env(ASAN_OPTIONS="detect_leaks=1"))
    difat = []
    for info_size, package_size in cases:
        data = (directory / f"{info_size}-{package_size}.cfb").read_bytes()
        major, _, sector_shift = struct.unpack_from("<HHH", data, 0x1A)
        assert data[:8] == CFB_SIGNATURE
        assert (major, sector_shift) == ((4, 12) if sector == 4096 else (3, 9))
        s = streams(data)
        assert s["EncryptionInfo"] == _pattern(info_size, 7, 3)
        assert s["EncryptedPackage"] == _pattern(package_size, 13, 5)
        difat.append(struct.unpack_from("<I", data, 0x48)[0])
    return difat


@pytest.mark.parametrize("sector", [None, 4096])
def test_streams_around_the_mini_stream_cutoff_read_back_unchanged(container_driver, tmp_path, sector):
    # Streams below 4096 bytes live in the mini stream, from 4096 on in whole sectors.
    _build_and_read_back(container_driver, tmp_path, [
        (1200, 4088), (1200, 4095), (1200, 4096), (1200, 4097), (1200, 4104), (4096, 64), (4095, 8200)], sector)


def test_allocation_table_across_the_difat_start(container_driver, tmp_path):
    # 512-byte sectors: the header lists 109 FAT sectors (7 MB of file), DIFAT
    # sectors of 127 entries each list the rest. The sizes fill the header
    # exactly, pass it by one byte, fill one DIFAT sector and pass it.
    cases = [(1200, 500_000), (1200, 7_085_056), (1200, 7_085_057), (1200, 8_000_000),
             (1200, 15_342_592), (1200, 15_342_593), (1200, 60_000_000)]
    assert _build_and_read_back(container_driver, tmp_path, cases) == [0, 0, 1, 1, 1, 2, 7]


def test_version_4_allocation_table_is_complete_for_any_file_size(container_driver, tmp_path):
    # With 4096-byte sectors the header takes a whole sector: a FAT counted as
    # if it took 512 bytes would list a sector more than the file holds for
    # many sizes (here 600000 and 7000000 bytes, not 4194304).
    _build_and_read_back(container_driver, tmp_path, [(1200, 600000), (1200, 4194304), (1200, 7000000)], 4096)


def test_version_4_allocation_table_beyond_109_fat_sectors(container_driver, tmp_path):
    # Beyond 109 FAT sectors (436 MiB of sectors) a DIFAT sector lists the rest.
    assert _build_and_read_back(container_driver, tmp_path, [(1200, 460_000_000)], 4096) == [1]


def test_files_past_2_gib_are_version_4(container_driver):
    # A version-3 file holds at most 2 GiB; the layout is measured, not built.
    # With this stream the version-3 file is exactly 2 GiB; one byte more
    # would pass it.
    sizes = [2_000_000_000, 2_130_571_264, 2_130_571_265, 2_140_000_000, 2**31 - 1, 2**31, 2**32 - 2**20]
    out = subprocess.run([str(container_driver), "--layout", *(f"1200:{p}" for p in sizes)], check=True,
                         capture_output=True, text=True, env=native_env(ASAN_OPTIONS="detect_leaks=1")).stdout
    chosen = [tuple(map(int, line.split())) for line in out.splitlines()]
    assert len(chosen) == len(sizes)
    for package_size, (sector, file_size, v3_size) in zip(sizes, chosen):
        assert sector == (512 if v3_size <= 2**31 else 4096)
        assert file_size % sector == 0 and file_size > package_size
    assert [c[0] for c in chosen] == [512, 512, 4096, 4096, 4096, 4096, 4096]
    assert chosen[1][1] == 2**31


@pytest.mark.parametrize("mode, message", [
    ("--oversize", "cfb: stream EncryptedPackage of 4294967296 bytes exceeds the 4294967295-byte limit"
                   " of a compound-file stream"),
    ("--no-room", "cfb: a file of 10512 bytes does not match its layout of 13824 bytes"),
])
def test_container_failures_are_reported_and_release_everything(container_driver, mode, message):
    # The driver runs with leak detection on.
    out = subprocess.run([str(container_driver), mode], capture_output=True, text=True,
                         env=native_env(ASAN_OPTIONS="detect_leaks=1"))
    assert out.returncode == 0, out.stderr
    assert out.stdout == message + "\n"


@pytest.fixture(scope="module")
def rng_shim(tmp_path_factory):
    gcc = _compiler("gcc")
    lib = tmp_path_factory.mktemp("shim") / "getrandom_shim.so"
    subprocess.run([gcc, "-shared", "-fPIC", "-O1", str(NATIVE / "getrandom_shim.c"), "-o", str(lib), "-ldl"],
                   check=True, env=native_env())
    return lib


CHILD = """
import json, sys, sorvo_xlsx
try:
    data = sorvo_xlsx.write(json.loads(sys.argv[1]), {"password": sys.argv[2]})
except sorvo_xlsx.SorvoXlsxError as e:
    print(json.dumps([e.code, e.message]))
else:
    sys.stdout.buffer.write(data)
"""


def _run_with_rng(shim, mode):
    preload = " ".join(p for p in (os.environ.get("LD_PRELOAD"), str(shim)) if p)
    env = dict(os.environ, LD_PRELOAD=preload, SORVO_TEST_RNG=mode, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(WORKBOOK), PASSWORD], capture_output=True,
                         env=env, check=True)
    return out.stdout


def test_random_generator_failure_is_an_encryption_error(rng_shim):
    assert json.loads(_run_with_rng(rng_shim, "fail")) == ["Encryption", "rng: " + os.strerror(errno.EIO)]


def test_interrupted_and_short_random_reads_are_completed_in_order(rng_shim):
    data = _run_with_rng(rng_shim, "choppy")
    assert msoffcrypto_decrypt(data, PASSWORD) == sorvo_xlsx.write(WORKBOOK)
    # The generator counted up; its 144 bytes land in the fields in order.
    values = encryption_info(data)[3]
    start = values["keyDataSalt"][0]
    block = bytes((start + i) % 256 for i in range(144))
    _, verifier, secret_key = unlock(values, PASSWORD)
    assert values["keyDataSalt"] == block[0:16]
    assert secret_key == block[16:48]
    assert values["passwordSalt"] == block[48:64]
    assert verifier == block[64:80]
    assert integrity(values, secret_key)[0] == block[80:144]
