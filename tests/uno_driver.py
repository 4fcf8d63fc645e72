"""Opens workbooks in a running LibreOffice through UNO and reports what cells show.

Run by the system's Python, which has the `uno` module:

    /usr/bin/python3 uno_driver.py PORT < requests.json

LibreOffice must listen on 127.0.0.1:PORT (`--accept=socket,...;urp;`); the
driver retries the connection for up to 60 seconds while it starts. The input
is a JSON list of requests, each {"path", "password"?, "sheet"?, "cells"}:
a file to open (hidden, read-only, with the password when given), the sheet
(a name or a 0-based index, 0 when absent) and the cells to read ("A1").
The output is a JSON list with one result per request: {"opened": true,
"shown": [the text each cell shows]} or {"opened": false, "error": "..."}.
An empty list only waits for LibreOffice to answer.
"""

import json
import os
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

CONNECT_SECONDS = 60


def connect(port):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + CONNECT_SECONDS
    while True:
        try:
            return resolver.resolve(f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext")
        except NoConnectException:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def read(desktop, request):
    props = [prop("Hidden", True), prop("ReadOnly", True)]
    if "password" in request:
        props.append(prop("Password", request["password"]))
    url = uno.systemPathToFileUrl(os.path.abspath(request["path"]))
    try:
        doc = desktop.loadComponentFromURL(url, "_blank", 0, tuple(props))
    except Exception as e:  # a refused file is reported, not raised
        return {"opened": False, "error": f"{type(e).__name__}: {getattr(e, 'Message', e)}"}
    if doc is None:
        return {"opened": False, "error": "no document"}
    try:
        sheets = doc.Sheets
        which = request.get("sheet", 0)
        sheet = sheets.getByIndex(which) if isinstance(which, int) else sheets.getByName(which)
        shown = [sheet.getCellRangeByName(ref).getString() for ref in request["cells"]]
    finally:
        doc.close(True)
    return {"opened": True, "shown": shown}


def main():
    requests = json.load(sys.stdin)
    ctx = connect(int(sys.argv[1]))
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    results = [read(desktop, r) for r in requests]
    sys.stdout.write(json.dumps(results))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
    # The UNO bridge can crash the interpreter while it shuts down; the
    # results are out by now.
    os._exit(0)
