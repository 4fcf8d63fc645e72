"""A short self-check of an installed sorvo-xlsx, run inside the clean Debian
root by tests/test_clean_root.py with nothing but the standard library beside
it. Writes its files to the folder given as the only argument, for the test to
hand to real consumers outside the root, and prints one JSON line of what it
saw."""

import json
import struct
import sys
from pathlib import Path

import sorvo_xlsx

out = Path(sys.argv[1])
PASSWORD = "Grüße \U0001F511"

styled = {"sheets": [{
    "name": "Straße",
    "columns": [{"width": 18}, {"width": 12}],
    "freeze": {"rows": 1},
    "rows": [
        {"cells": [{"type": "string", "value": "Region", "style": {"font": {"bold": True}, "fill": "#1f4e79"}},
                   {"type": "string", "value": "Revenue", "style": {"font": {"bold": True}, "fill": "#1f4e79"}}]},
        {"cells": [{"type": "string", "value": "Süd"},
                   {"type": "currency", "value": 1254000, "currency": {"code": "EUR", "locale": "de-DE"}}]},
        {"cells": [{"type": "string", "value": "Nord"}, {"type": "number", "value": 2.5}]},
    ],
}]}
plain = sorvo_xlsx.write(styled)
(out / "styled.xlsx").write_bytes(plain)

# The encrypted container: a version-3 compound file whose directory holds the
# root and the two streams, as a compound-file reader sees it.
locked = sorvo_xlsx.write(styled, {"password": PASSWORD})
(out / "locked.xlsx").write_bytes(locked)
major, _, sector_shift = struct.unpack_from("<HHH", locked, 0x1A)
directory = struct.unpack_from("<I", locked, 0x30)[0]
entries = locked[(directory + 1) * 512:(directory + 2) * 512]
names = [entries[i:i + struct.unpack_from("<H", entries, i + 0x40)[0] - 2].decode("utf-16-le")
         for i in range(0, 512, 128) if entries[i + 0x42] != 0]

# Compressed packages (ISA-L and libdeflate as the wheel carries them), one
# of them streamed to a file through the spool beside it.
for compression in ("fast", "small"):
    (out / f"{compression}.xlsx").write_bytes(sorvo_xlsx.write(styled, {"compression": compression}))
writer = sorvo_xlsx.WorkbookWriter(opts={"compression": "fast", "output": str(out / "streamed.xlsx")})
writer.start_sheet({"name": "Rows"})
writer.write_table([{"type": "number"}, {"type": "string"}], ((i, f"row {i}") for i in range(100_000)))
writer.finish()

# A parse round trip, and the fault codes and messages the Unicode tables back.
typed = json.loads(sorvo_xlsx.parse(plain, typed=True))
again = sorvo_xlsx.write(typed)
faults = []
for names_pair in (["ΟΔΟΣ", "οδος"], ["Straße", "STRASSE"], ["e\u0301", "E\u0301"]):
    try:
        sorvo_xlsx.write({"sheets": [{"name": n, "rows": []} for n in names_pair]})
        faults.append(None)
    except sorvo_xlsx.SorvoXlsxError as e:
        faults.append([e.code, e.message])

print(json.dumps({
    "signature": locked[:8].hex(),
    "version": [major, sector_shift],
    "directory": names,
    "round_trip": json.loads(sorvo_xlsx.parse(again)) == json.loads(sorvo_xlsx.parse(plain)),
    "compressed_round_trip": [sorvo_xlsx.parse((out / f"{c}.xlsx").read_bytes()) == sorvo_xlsx.parse(plain)
                              for c in ("fast", "small")],
    "markdown": sorvo_xlsx.parse(plain, format="md"),
    "faults": faults,
}, ensure_ascii=False))
