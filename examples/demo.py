"""Writes a small styled sales report and says where it is."""

import os
import sys
import tempfile

import sorvo_xlsx

HEADER = {"font": {"bold": True, "color": "#ffffff"}, "fill": "#1f4e79", "align": {"horizontal": "center"}}
EUR = {"code": "EUR", "locale": "de-DE"}

sales = [
    ("North", "2026-01-31", 1254000, 0.125),
    ("South", "2026-02-28", 987650, -0.032),
    ("East", "2026-03-31", 1500025, 0.201),
    ("West", "2026-04-30", 640090, 0.057),
]

rows = [{"cells": [{"type": "string", "value": h, "style": HEADER} for h in ("Region", "Month", "Revenue", "Growth")]}]
for region, month, cents, growth in sales:
    rows.append({"cells": [
        {"type": "string", "value": region},
        {"type": "date", "value": month, "format": {"kind": "month-year"}},
        {"type": "currency", "value": cents, "currency": EUR},
        {"type": "percent", "value": growth, "decimals": 1},
    ]})
rows.append({"isTotal": True, "cells": [
    {"type": "string", "value": "Total"},
    {"type": "blank"},
    {"type": "currency", "value": sum(s[2] for s in sales), "currency": EUR},
    {"type": "blank"},
]})

workbook = {
    "locale": "en-US",
    "sheets": [{
        "name": "Sales 2026",
        "columns": [{"width": 14}, {"width": 12}, {"width": 16}, {"width": 10}],
        "freeze": {"rows": 1},
        "rows": rows,
    }],
}

data = sorvo_xlsx.write(workbook, {"meta": {"title": "Sales 2026", "author": "sorvo-xlsx demo"}})
path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "sorvo-demo.xlsx")
with open(path, "wb") as f:
    f.write(data)
print(f"wrote {len(data)} bytes to {path}")
