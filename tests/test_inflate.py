"""The reader's DEFLATE decoder: byte-for-byte agreement with zlib on real
entries and random data, and the streams it accepts or refuses on purpose."""

import datetime
import io
import os
import random
import struct
import zipfile
import zlib

import pytest

import sorvo_xlsx
from sorvo_xlsx import SorvoXlsxError

inflate = sorvo_xlsx._sorvo_xlsx._inflate_raw


# --- a small DEFLATE writer for hand-made streams --------------------------


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        """`count` bits of `value`, least significant first (header fields, extra bits)."""
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def code(self, code, length):
        """A Huffman code, most significant bit first."""
        for i in reversed(range(length)):
            self.bits.append((code >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def raw(self, data):
        self.align()
        for byte in data:
            self.put(byte, 8)

    def bytes(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            out.append(sum(bit << k for k, bit in enumerate(self.bits[i : i + 8])))
        return bytes(out)


def canonical_codes(lengths):
    """symbol -> (code, length), numbered as the canonical walk decodes them,
    which for over-subscribed codes leaves the last symbols unreachable."""
    codes = {}
    first = 0
    for length in range(1, 16):
        symbols = [s for s, n in enumerate(lengths) if n == length]
        for rank, s in enumerate(symbols):
            codes[s] = (first + rank, length)
        first = (first + len(symbols)) << 1
    return codes


FIXED_LIT = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
FIXED_LIT_CODES = canonical_codes(FIXED_LIT)
FIXED_DIST_CODES = canonical_codes([5] * 30)
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def fixed_block(w, items, final):
    """items: ints (literal/length symbols) or ("match", length_symbol, extra_bits, extra, dist_symbol, dbits, dextra)."""
    w.put(final, 1)
    w.put(1, 2)
    for item in items:
        if isinstance(item, int):
            w.code(*FIXED_LIT_CODES[item])
        else:
            _, lsym, lbits, lextra, dsym, dbits, dextra = item
            w.code(*FIXED_LIT_CODES[lsym])
            w.put(lextra, lbits)
            w.code(*FIXED_DIST_CODES[dsym])
            w.put(dextra, dbits)


def dynamic_block(w, lit_lengths, dist_lengths, symbols, final, cl_items=None, hdist=None):
    """A dynamic block whose code lengths are sent one by one with a flat
    code-length code (all 19 symbols 5 bits long), or as `cl_items`
    (code-length symbol, extra bits, extra value) when given."""
    w.put(final, 1)
    w.put(2, 2)
    w.put(len(lit_lengths) - 257, 5)
    w.put((hdist if hdist is not None else len(dist_lengths)) - 1, 5)
    w.put(19 - 4, 4)
    cl_lengths = [5] * 19
    for s in CL_ORDER:
        w.put(cl_lengths[s], 3)
    cl_codes = canonical_codes(cl_lengths)
    if cl_items is None:
        cl_items = [(n, 0, 0) for n in lit_lengths + dist_lengths]
    for sym, bits, extra in cl_items:
        w.code(*cl_codes[sym])
        w.put(extra, bits)
    lit_codes = canonical_codes(lit_lengths)
    dist_codes = canonical_codes(dist_lengths)
    for item in symbols:
        if isinstance(item, int):
            w.code(*lit_codes[item])
        else:
            _, lsym, lbits, lextra, dsym, dbits, dextra = item
            w.code(*lit_codes[lsym])
            w.put(lextra, lbits)
            w.code(*dist_codes[dsym])
            w.put(dextra, dbits)


def stored_block(w, data, final, nlen=None):
    w.put(final, 1)
    w.put(0, 2)
    w.align()
    w.put(len(data), 16)
    w.put((~len(data) & 0xFFFF) if nlen is None else nlen, 16)
    w.raw(data)


def lengths_for(symbols, size, length):
    lengths = [0] * size
    for s in symbols:
        lengths[s] = length
    return lengths


# --- agreement with zlib ---------------------------------------------------


def deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=-15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
    return c.compress(data) + c.flush()


def random_text(rng, size):
    words = [bytes(rng.choice(b"abcdefghij<>/= \"0123456789") for _ in range(rng.randint(1, 12))) for _ in range(200)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        if rng.random() < 0.05:
            out += rng.randbytes(rng.randint(1, 40))
    return bytes(out[:size])


@pytest.mark.parametrize("level", [0, 1, 3, 6, 9])
@pytest.mark.parametrize("size", [0, 1, 300, 70_000, 1_000_000])
def test_random_data_matches_zlib(level, size):
    rng = random.Random(level * 7919 + size)
    for data in (random_text(rng, size), rng.randbytes(size)):
        compressed = deflate(data, level)
        assert inflate(compressed) == zlib.decompress(compressed, -15) == data


@pytest.mark.parametrize("strategy", [zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED])
@pytest.mark.parametrize("wbits", [-9, -15])
def test_strategies_and_window_sizes_match_zlib(strategy, wbits):
    rng = random.Random(strategy * 31 - wbits)
    data = random_text(rng, 200_000) + bytes(5000) + b"ab" * 3000
    compressed = deflate(data, 6, strategy, wbits)
    assert inflate(compressed) == zlib.decompress(compressed, -15) == data


def stream_chunks(data, level):
    """Output of a compressor flushed several times (sync and full flushes
    add empty stored blocks, partial flushes empty fixed blocks)."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    out = b""
    for i, mode in enumerate([zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH, zlib.Z_PARTIAL_FLUSH, zlib.Z_NO_FLUSH]):
        out += c.compress(data[i::4]) + c.flush(mode)
    return out + c.flush()


def test_flushed_streams_match_zlib():
    data = random_text(random.Random(5), 50_000)
    for level in (1, 6, 9):
        compressed = stream_chunks(data, level)
        assert inflate(compressed) == zlib.decompress(compressed, -15)


def deflated_entries(data):
    """(name, raw compressed bytes) of every deflated entry of a ZIP."""
    out = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                continue
            name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
            start = info.header_offset + 30 + name_len + extra_len
            out.append((info.filename, data[start : start + info.compress_size]))
    return out


def corpus():
    import openpyxl
    import xlsxwriter

    files = []
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    for s in range(3):
        ws = wb.add_worksheet()
        for r in range(300):
            ws.write_row(r, 0, [f"text {r % 17}", r * 1.25, r % 3 == 0, datetime.date(2020, 1, 1 + r % 28)])
    wb.close()
    files.append(buf.getvalue())
    wb = openpyxl.Workbook()
    for r in range(300):
        wb.active.append([f"row {r}", r, r / 7])
    buf = io.BytesIO()
    wb.save(buf)
    files.append(buf.getvalue())
    return files


def test_every_entry_of_real_files_matches_zlib():
    count = 0
    for data in corpus():
        for name, compressed in deflated_entries(data):
            assert inflate(compressed) == zlib.decompress(compressed, -15), name
            count += 1
    assert count >= 10


# --- streams decoded or refused on purpose ---------------------------------


def two_fixed_blocks():
    w = BitWriter()
    fixed_block(w, [ord("a"), ord("b"), 256], final=0)
    fixed_block(w, [ord("c"), 256], final=1)
    return w.bytes()


def long_match_after_one_literal():
    w = BitWriter()
    # length symbol 285 = 258, distance symbol 0 = 1
    fixed_block(w, [ord("x"), ("match", 285, 0, 0, 0, 0, 0), 256], final=1)
    return w.bytes()


def stored_with_wrong_nlen():
    w = BitWriter()
    stored_block(w, b"hello", final=1, nlen=1234)
    return w.bytes()


def literals_only_without_distance_codes():
    w = BitWriter()
    lit = lengths_for([ord("q"), ord("r"), 256], 257, 2)
    dynamic_block(w, lit, [0], [ord("q"), ord("r"), ord("q"), 256], final=1)
    return w.bytes()


def thirty_two_distance_codes():
    w = BitWriter()
    lit = lengths_for(list(range(256)) + [256, 257], 258, 9)  # 258 codes of 9 bits: incomplete
    dist = [5] * 32
    # "ab", then length 3 (symbol 257) at distance 2 (symbol 1)
    dynamic_block(w, lit, dist, [ord("a"), ord("b"), ("match", 257, 0, 0, 1, 0, 0), 256], final=1)
    return w.bytes()


def over_subscribed_literal_code():
    w = BitWriter()
    # three 1-bit codes: 'A' gets 0, end-of-block 1, 257 none at all
    lit = lengths_for([ord("A"), 256, 257], 258, 1)
    dynamic_block(w, lit, [0], [ord("A"), ord("A"), 256], final=1)
    return w.bytes()


def incomplete_literal_code():
    w = BitWriter()
    lit = lengths_for([ord("A"), 256], 257, 2)  # two of four 2-bit codes
    dynamic_block(w, lit, [0], [ord("A"), 256], final=1)
    return w.bytes()


def zero_run_past_declared_count():
    w = BitWriter()
    lit = lengths_for([ord("z"), 256], 257, 1)
    # 257 literal/length lengths, then HDIST = 1 is declared but a run of 138
    # zeros (code-length symbol 18) is sent for it: accepted, not cut.
    items = [(0, 0, 0)] * ord("z") + [(1, 0, 0)] + [(0, 0, 0)] * (255 - ord("z")) + [(1, 0, 0), (18, 7, 127)]
    dynamic_block(w, lit, [0] * 138, [ord("z"), 256], final=1, cl_items=items, hdist=1)
    return w.bytes()


def repeat_with_nothing_before():
    w = BitWriter()
    dynamic_block(w, [8] * 257, [5], [], final=1, cl_items=[(16, 2, 0)])
    return w.bytes()


def literal_symbol(symbol):
    w = BitWriter()
    lit = lengths_for([ord("a"), 256, symbol], 288, 2)
    dynamic_block(w, lit, [1], [ord("a"), symbol, 256], final=1)
    return w.bytes()


def distance_symbol(symbol):
    w = BitWriter()
    lit = lengths_for([ord("a"), 256, 257], 258, 2)
    dist = lengths_for([0, symbol], 32, 1)
    dynamic_block(w, lit, dist, [ord("a"), ord("a"), ("match", 257, 0, 0, symbol, 0, 0), 256], final=1)
    return w.bytes()


def distance_too_far():
    w = BitWriter()
    fixed_block(w, [ord("x"), ("match", 257, 0, 0, 1, 0, 0), 256], final=1)  # distance 2 after 1 byte
    return w.bytes()


def block_type_3():
    w = BitWriter()
    w.put(1, 1)
    w.put(3, 2)
    return w.bytes() + b"\0\0"


ACCEPTED = [
    ("two fixed blocks", two_fixed_blocks, b"abc"),
    ("distance 1 length 258", long_match_after_one_literal, b"x" * 259),
    ("stored NLEN not complement", stored_with_wrong_nlen, b"hello"),
    ("only literals, no distance code", literals_only_without_distance_codes, b"qrq"),
    ("HDIST 32, symbols 30-31 unused", thirty_two_distance_codes, b"ababa"),
    ("over-subscribed code", over_subscribed_literal_code, b"AA"),
    ("incomplete code", incomplete_literal_code, b"A"),
    ("zero run past HLIT+HDIST", zero_run_past_declared_count, b"z"),
    ("garbage after final block", lambda: two_fixed_blocks() + b"\xff\x00garbage", b"abc"),
    # the refused streams below, with a usable symbol in place of the bad one
    ("control for symbol 286", lambda: literal_symbol(ord("b")), b"ab"),
    ("control for distance symbol 30", lambda: distance_symbol(1), b"aaaaa"),
]


@pytest.mark.parametrize("make, expected", [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_streams(make, expected):
    assert inflate(make()) == expected


REFUSED = [
    ("empty input", lambda: b""),
    ("truncated final block", lambda: deflate(b"hello world " * 50, 6)[:-3]),
    ("truncated stored payload", lambda: stored_with_wrong_nlen()[:-1]),
    ("block type 3", block_type_3),
    ("repeat with no previous length", repeat_with_nothing_before),
    ("literal/length symbol 286", lambda: literal_symbol(286)),
    ("literal/length symbol 287", lambda: literal_symbol(287)),
    ("distance symbol 30", lambda: distance_symbol(30)),
    ("distance symbol 31", lambda: distance_symbol(31)),
    ("distance before the output", distance_too_far),
    ("no final block", lambda: two_fixed_blocks()[:1]),
]


@pytest.mark.parametrize("make", [c[1] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_streams(make):
    with pytest.raises(SorvoXlsxError) as e:
        inflate(make())
    assert (e.value.code, e.value.message) == ("SchemaViolation", "malformed DEFLATE stream")


def test_bit_pattern_matching_no_code_is_refused():
    # An incomplete literal code: 'A' = 00, end = 01; the pattern 11 matches
    # nothing even after 15 bits.
    w = BitWriter()
    lit = lengths_for([ord("A"), 256], 257, 2)
    dynamic_block(w, lit, [0], [ord("A")], final=1)
    w.put(0xFFFF, 16)
    with pytest.raises(SorvoXlsxError, match="malformed DEFLATE stream"):
        inflate(w.bytes())
