"""Timestamps of a zone written as its wall-clock time, checked against Python's zoneinfo."""

import calendar
import datetime as dt
import io
import re
import struct
import sys
import time
import zoneinfo

import pytest

import sorvo_xlsx as sx
from helpers import fails, sheet_data, sheet_xml

pa = pytest.importorskip("pyarrow")

EPOCH_SERIAL = 25569  # 1970-01-01


def utc_seconds(year, month=1, day=1):
    return calendar.timegm((year, month, day, 0, 0, 0))


def zoneinfo_offset(zone, t):
    return int(dt.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def probe(zone, first_year, last_year, step=4 * 86400):
    """Instants from `first_year` to `last_year`, with the second before, at and after each change of offset."""
    instants = []
    previous = None
    for t in range(utc_seconds(first_year), utc_seconds(last_year + 1), step):
        offset = zoneinfo_offset(zone, t)
        if previous is not None and offset != previous[1]:
            low, high = previous[0], t  # the change lies in (low, high]
            while high - low > 1:
                middle = (low + high) // 2
                if zoneinfo_offset(zone, middle) == previous[1]:
                    low = middle
                else:
                    high = middle
            instants += [high - 1, high, high + 1]
        instants.append(t)
        previous = (t, offset)
    return instants


def written_offsets(instants, zone_name):
    """The offsets (seconds) that write_arrow applied to the UTC instants, read from the serials it wrote."""
    table = pa.table({"t": pa.array(instants, pa.timestamp("s", zone_name))})
    xml = sheet_data(sheet_xml(sx.write_arrow(table, header=False)))
    serials = [float(v) for v in re.findall(r"<v>([^<]*)</v>", xml)]
    assert len(serials) == len(instants)
    return [round((s - EPOCH_SERIAL) * 86400 - t) for s, t in zip(serials, instants)]


def mismatches(zone, zone_name, instants):
    got = written_offsets(instants, zone_name)
    return [(dt.datetime.fromtimestamp(t, dt.timezone.utc).isoformat(), g, zoneinfo_offset(zone, t))
            for t, g in zip(instants, got) if g != zoneinfo_offset(zone, t)][:5]


def system_zone(key):
    try:
        return zoneinfo.ZoneInfo(key)
    except zoneinfo.ZoneInfoNotFoundError:
        pytest.skip(f"no zone file for {key}")


# Berlin and New York: two DST rules; Lord Howe: a DST of 30 minutes in the
# southern summer; Kolkata: a half-hour offset; São Paulo: DST abolished in
# 2019; Apia: a skipped day (2011) and DST abolished in 2021.
ZONES = ["Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "America/Sao_Paulo",
         "Pacific/Apia"]


@pytest.mark.parametrize("key", ZONES)
def test_zone_matches_zoneinfo(key):
    zone = system_zone(key)
    # Local mean time before the first transition, every transition of the
    # table, and years past its end that its rule decides.
    instants = (probe(zone, 1700, 1700, step=30 * 86400) + probe(zone, 1880, 2045) + probe(zone, 2090, 2092)
                + probe(zone, 2400, 2401) + probe(zone, 2999, 2999))
    assert mismatches(zone, key, instants) == []


def tzif(types, transitions=(), footer="", version=b"2"):
    """A TZif file: `types` as (UT offset, is DST), `transitions` as (UTC second, type index)."""
    names = b"".join(b"T%d\0" % i for i in range(len(types)))

    def block(time_format, moments):
        header = b"TZif" + version + bytes(15) + struct.pack(">6l", 0, 0, 0, len(moments), len(types), len(names))
        return (header + b"".join(struct.pack(time_format, t) for t, _ in moments) + bytes(i for _, i in moments)
                + b"".join(struct.pack(">lBB", utoff, dst, 3 * i) for i, (utoff, dst) in enumerate(types)) + names)

    if version == b"\0":
        return block(">l", transitions)
    # The 32-bit block holds the transitions it can, as zic writes it.
    small = [m for m in transitions if -2**31 <= m[0] < 2**31]
    return block(">l", small) + block(">q", transitions) + b"\n" + footer.encode() + b"\n"


@pytest.fixture
def zone_dir(tmp_path):
    """A directory that zoneinfo (and so write_arrow) searches alone."""
    zoneinfo.reset_tzpath(to=[str(tmp_path)])
    yield tmp_path
    zoneinfo.reset_tzpath()


def install(directory, key, data):
    path = directory.joinpath(*key.split("/"))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


RULE_FILES = {
    "last Sundays": tzif([(3600, 0)], footer="CET-1CEST,M3.5.0,M10.5.0/3"),
    "southern, 30 minutes": tzif([(37800, 0)], footer="<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"),
    "explicit daylight offset": tzif([(-10800, 0)], footer="AAA3BBB1,M3.2.0/0:30,M11.1.0/1:15:30"),
    "Julian days without Feb 29": tzif([(-18000, 0)], footer="EST5EDT,J60/0,J300/-1"),
    "daylight all year": tzif([(-18000, 0)], footer="EST5EDT,0/0,J365/25"),
    "fifth week means last": tzif([(0, 0)], footer="GMT0BST,M2.5.6/167,M9.5.1/-167"),
    "negative daylight saving": tzif([(3600, 0)], footer="IST-1GMT0,M10.5.0,M3.5.0/1"),
    "transitions, then the rule": tzif(
        [(3208, 0), (3600, 0), (7200, 1)],
        [(-2422054408, 1), (-1693706400, 2), (-1680483600, 1), (1300000000, 2), (1320000000, 1)],
        footer="CET-1CEST,M3.5.0,M10.5.0/3"),
    "transitions, no rule": tzif([(3208, 0), (3600, 0), (7200, 1)], [(-2422054408, 1), (1300000000, 2)]),
    "version 1": tzif([(-3000, 0), (-3600, 0), (0, 1)], [(-1000000000, 1), (0, 2), (500000000, 1)], version=b"\0"),
    "no transitions, fixed offset": tzif([(19800, 0)], footer="IST-5:30"),
}


@pytest.mark.parametrize("case", RULE_FILES)
def test_zone_file_rules_match_zoneinfo(zone_dir, case):
    install(zone_dir, "Test/Zone", RULE_FILES[case])
    zone = zoneinfo.ZoneInfo.from_file(io.BytesIO(RULE_FILES[case]))
    instants = probe(zone, 1900, 1901) + probe(zone, 1969, 2032, step=2 * 86400) + probe(zone, 2400, 2401)
    assert mismatches(zone, "Test/Zone", instants) == []


# zoneinfo places a zero-based day n one day early (day 59 of 2023 on
# February 28); the C library reads such TZ strings as POSIX has them.
@pytest.mark.skipif(not hasattr(time, "tzset"), reason="no tzset")
@pytest.mark.parametrize("rule", ["<+02>-2<+03>-3,59/1:30,300/26", "AAA-1BBB,0/5,364", "CET-1CEST,M3.5.0,M10.5.0/3"])
def test_zero_based_days_match_the_c_library(zone_dir, monkeypatch, rule):
    install(zone_dir, "Test/Zone", tzif([(0, 0)], footer=rule))
    instants = list(range(utc_seconds(1971), utc_seconds(2037), 7 * 3600 + 17))
    monkeypatch.setenv("TZ", rule)
    time.tzset()
    try:
        expected = [time.localtime(t).tm_gmtoff for t in instants]
    finally:
        monkeypatch.undo()
        time.tzset()
    assert written_offsets(instants, "Test/Zone") == expected


def test_daylight_time_without_rules_takes_the_us_rules(zone_dir):
    install(zone_dir, "Test/Zone", tzif([(-18000, 0)], footer="EST5EDT"))
    install(zone_dir, "Test/Ruled", tzif([(-18000, 0)], footer="EST5EDT,M3.2.0,M11.1.0"))
    instants = probe(zoneinfo.ZoneInfo("Test/Ruled"), 2020, 2030, step=86400)
    assert written_offsets(instants, "Test/Zone") == written_offsets(instants, "Test/Ruled")
    assert set(written_offsets(instants, "Test/Zone")) == {-18000, -14400}


def test_fixed_offsets_need_no_file(zone_dir):
    t = utc_seconds(2023, 7, 1)
    for name, offset in [("+05:30", 19800), ("-0800", -28800), ("+01", 3600), ("-00:00", 0), ("UTC", 0)]:
        assert written_offsets([t], name) == [offset]


def test_tzdata_package_when_no_directory_has_the_zone(zone_dir, tmp_path_factory, monkeypatch):
    site = tmp_path_factory.mktemp("site")
    install(site, "tzdata/__init__.py", b"")
    install(site, "tzdata/zoneinfo/Europe/Berlin", RULE_FILES["last Sundays"])
    monkeypatch.syspath_prepend(str(site))
    monkeypatch.delitem(sys.modules, "tzdata", raising=False)
    instants = [utc_seconds(2030, 1, 1), utc_seconds(2030, 7, 1)]
    assert written_offsets(instants, "Europe/Berlin") == [3600, 7200]
    assert unknown("Europe/Paris") == 'column "when": unknown time zone "Europe/Paris"'


def unknown(name):
    reader = pa.RecordBatchReader.from_batches(pa.schema([("when", pa.timestamp("s", name))]), [])
    return fails("SchemaViolation", sx.write_arrow, reader)


def test_zones_without_a_file(zone_dir):
    install(zone_dir, "Test/Zone", RULE_FILES["last Sundays"])
    install(zone_dir, "zone.tab", b"# not a zone file\n")
    # Keys that would leave the directory are refused before any lookup.
    for name in ["Nowhere/Zone", "../" + zone_dir.name + "/Test/Zone", str(zone_dir / "Test/Zone"), "Test//Zone",
                 "Test/./Zone", "Test", "zone.tab"]:
        assert unknown(name) == f'column "when": unknown time zone "{name}"'


@pytest.mark.parametrize("damage", [
    lambda f: f[:60],                                # cut inside the data
    lambda f: f[:-1],                                # footer without its closing newline
    lambda f: f.replace(b"CET-1CEST", b"CET-1CEST,M13"),  # a footer that is no TZ string
    lambda f: f[:36] + struct.pack(">l", 0) + f[40:],  # no time types
], ids=["truncated", "open footer", "bad rule", "no types"])
def test_damaged_zone_file(zone_dir, damage):
    install(zone_dir, "Test/Zone", damage(RULE_FILES["transitions, then the rule"]))
    assert unknown("Test/Zone") == 'column "when": the file of time zone "Test/Zone" is not a valid TZif file'


def test_each_write_reads_the_zone_file_anew(zone_dir):
    t = utc_seconds(2023, 7, 1)
    install(zone_dir, "Test/Zone", RULE_FILES["last Sundays"])
    assert written_offsets([t], "Test/Zone") == [7200]
    install(zone_dir, "Test/Zone", RULE_FILES["no transitions, fixed offset"])
    assert written_offsets([t], "Test/Zone") == [19800]
