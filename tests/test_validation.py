"""Sheet-name validation and how messages quote user text."""

import pytest

import sorvo_xlsx as sx
from helpers import fails, part_text, sheet

FORBIDDEN = "contains a forbidden character (: \\ / ? * [ ])"


def names(*names):
    return {"sheets": [sheet(n) for n in names]}


def workbook_xml(data):
    return part_text(data, "xl/workbook.xml")


def test_empty_workbook():
    message = fails("EmptyWorkbook", sx.write, {"sheets": [], "locale": "de-DE", "schemaVersion": "1"})
    assert message == "a workbook needs at least one sheet"


@pytest.mark.parametrize(
    "name",
    [
        "a" * 31,
        "\U0001F600" * 31,  # 124 bytes of UTF-8
        "\U0001F600" * 16,  # 32 UTF-16 units, 16 code points
        "a'b",
        "l'été",
        " padded ",
        "a\x01b",
        "Ünïcödé ßheet",
        "#1 (copy) & <more>",
    ],
)
def test_names_that_pass(name):
    data = sx.write(names(name))
    assert data[:4] == b"PK\x03\x04"
    assert workbook_xml(data).count("<sheet ") == 1


@pytest.mark.parametrize(
    "sheet_names, message",
    [
        ([""], "sheet name must not be empty"),
        (["a" * 32], f'sheet name "{"a" * 32}" exceeds 31 characters'),
        (["\U0001F600" * 32], 'sheet name "' + "\U0001F600" * 32 + '" exceeds 31 characters'),
        (["e\u0301" * 16], 'sheet name "' + "e\\u{301}" * 16 + '" exceeds 31 characters'),
        (["x" * 39 + "/"], f'sheet name "{"x" * 39}/" exceeds 31 characters'),
        (["a" * 40, ""], f'sheet name "{"a" * 40}" exceeds 31 characters'),
        (["ok", "", "a" * 40], "sheet name must not be empty"),
        (["a:b"], f'sheet name "a:b" {FORBIDDEN}'),
        (["a\\b"], f'sheet name "a\\\\b" {FORBIDDEN}'),
        (["a/b"], f'sheet name "a/b" {FORBIDDEN}'),
        (["why?"], f'sheet name "why?" {FORBIDDEN}'),
        (["*"], f'sheet name "*" {FORBIDDEN}'),
        (["[x"], f'sheet name "[x" {FORBIDDEN}'),
        (["x]"], f'sheet name "x]" {FORBIDDEN}'),
        # Control characters are dropped when the name is written: a name of
        # nothing else would reach the package empty.
        (["\x01\x02"], 'sheet name "\\u{1}\\u{2}" is empty once its control characters are dropped'),
        # An apostrophe may stand inside a name, not at either end of it as written.
        (["'"], 'sheet name "\'" must not begin or end with an apostrophe'),
        (["''"], 'sheet name "\'\'" must not begin or end with an apostrophe'),
        (["'Data"], 'sheet name "\'Data" must not begin or end with an apostrophe'),
        (["Data'"], 'sheet name "Data\'" must not begin or end with an apostrophe'),
        (["\x01'Data"], 'sheet name "\\u{1}\'Data" must not begin or end with an apostrophe'),
        (["Data'\x1f"], 'sheet name "Data\'\\u{1f}" must not begin or end with an apostrophe'),
        (["'a:b'"], f'sheet name "\'a:b\'" {FORBIDDEN}'),
        (["ok", "'x", "x:y"], 'sheet name "\'x" must not begin or end with an apostrophe'),
    ],
)
def test_invalid_names(sheet_names, message):
    assert fails("InvalidSheetName", sx.write, names(*sheet_names)) == message


@pytest.mark.parametrize(
    "first, second",
    [
        ("Data", "DATA"),
        ("data", "Data"),
        ("ÄRGER", "ärger"),
        ("ΟΔΟΣ", "οδος"),  # final sigma: the last capital sigma lowers to ς
        ("\u0130", "i\u0307"),  # İ lowers to i + combining dot above
        ("Σ Σ", "σ σ"),  # a lone sigma is not final
        # Final after a cased letter, passing over case-ignorable apostrophes and
        # periods; cased are also letters without a case mapping of their own.
        ("Α'Σ", "α'ς"),
        ("ΑΣ.", "ας."),
        ("ªΣ", "ªς"),
        ("\U0001F130Σ", "\U0001F130ς"),  # squared Latin capital A
        ("ⒶΣ", "ⓐς"),
        ("ⅠΣ", "ⅰς"),
        # Not final: a modifier letter is case-ignorable though cased, and a cased
        # letter follows past the period.
        ("ʰΣ", "ʰσ"),
        ("ΑΣ.Α", "ασ.α"),
        ("1Σ", "1σ"),
    ],
)
def test_duplicates_compare_full_lower_case(first, second):
    message = fails("DuplicateSheetName", sx.write, names(first, second))
    assert message == f'duplicate sheet name "{second}"'.replace("\u0307", "\\u{307}")


def test_names_equal_once_written_are_duplicates():
    # "a\x01b" is written as "ab": two sheets of that name would break the file.
    message = fails("DuplicateSheetName", sx.write, names("AB", "a\x01b"))
    assert message == 'duplicate sheet name "a\\u{1}b"'


@pytest.mark.parametrize(
    "first, second",
    [
        ("Straße", "STRASSE"),
        ("ΟΔΟΣ", "οδοσ"),  # medial sigma at the end differs from the final form
        ("\u0130", "i"),
        ("a", "a "),
    ],
)
def test_not_duplicates(first, second):
    data = sx.write(names(first, second))
    assert workbook_xml(data).count("<sheet ") == 2


def test_kelvin_sign_is_a_duplicate_of_k():
    # U+212A lowers to the ASCII k.
    assert fails("DuplicateSheetName", sx.write, names("k", "\u212a")) == 'duplicate sheet name "\u212a"'


def test_first_fault_in_sheet_order_wins():
    assert fails("DuplicateSheetName", sx.write, names("A", "a", "", "b" * 40)) == 'duplicate sheet name "a"'
    assert fails("InvalidSheetName", sx.write, names("A", "x:y", "a")) == f'sheet name "x:y" {FORBIDDEN}'


def test_validation_runs_before_rendering():
    # The bad colour and the bad merge of the first sheet are never reached.
    bad_first = {"name": "A", "merges": ["nope"],
                 "rows": [{"cells": [{"type": "blank", "style": {"fill": "red"}}]}]}
    assert fails("DuplicateSheetName", sx.write, {"sheets": [bad_first, sheet("A")]}) == 'duplicate sheet name "A"'


# The quoted form, seen through the forbidden-character message.
@pytest.mark.parametrize(
    "text, quoted",
    [
        ('a"b', 'a\\"b'),
        ("tab\there", "tab\\there"),
        ("cr\rlf\n", "cr\\rlf\\n"),
        ("nul\x00", "nul\\0"),
        ("\x01\x1b\x7f", "\\u{1}\\u{1b}\\u{7f}"),
        ("\x85", "\\u{85}"),
        ("é", "é"),
        ("e\u0301", "e\\u{301}"),
        ("\u200b\u00ad\ufeff", "\\u{200b}\\u{ad}\\u{feff}"),  # format characters
        ("no\u00a0break", "no\\u{a0}break"),  # separators other than the space
        ("\u2028\u2029", "\\u{2028}\\u{2029}"),
        ("\ue000", "\\u{e000}"),  # private use
        ("\U0010ffff", "\\u{10ffff}"),  # not a character
        ("\U000e0001", "\\u{e0001}"),
        ("\u2764\ufe0f", "\u2764\\u{fe0f}"),  # variation selector extends a grapheme
        ("\u200d", "\\u{200d}"),
        ("\u09be", "\\u{9be}"),  # a spacing mark that extends graphemes
        ("\u0903", "\u0903"),  # a spacing mark that does not
        ("\uff9e", "\\u{ff9e}"),  # a modifier letter that extends graphemes
        ("\U0001F600 漢字 ß", "\U0001F600 漢字 ß"),
        ("\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"),  # a skin tone is a symbol, not a mark
        ("\ud7ff\ufffd", "\\u{d7ff}\ufffd"),  # unassigned, then the replacement character itself
    ],
)
def test_quoted_form(text, quoted):
    message = fails("InvalidSheetName", sx.write, names(text + ":"))
    assert message == f'sheet name "{quoted}:" {FORBIDDEN}'


def test_duplicate_message_quotes_the_later_name():
    message = fails("DuplicateSheetName", sx.write, names("Tab\u200b", "TAB\u200b"))
    assert message == 'duplicate sheet name "TAB\\u{200b}"'
