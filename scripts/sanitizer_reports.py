"""pytest plugin of scripts/sanitize: a sanitizer report fails its test.

Every process of the run, the launchers that the tests start included,
writes its AddressSanitizer and UBSan reports into $TOVIK_SANITIZER_LOGS.
A report that appears while a test runs fails that test, with the report as
the reason, whatever the test itself asserted about exit statuses.
"""
import os
import pathlib

import pytest

LOGS = pathlib.Path(os.environ["TOVIK_SANITIZER_LOGS"])


@pytest.fixture(autouse=True)
def no_sanitizer_report():
    before = set(LOGS.iterdir())
    yield
    new = sorted(set(LOGS.iterdir()) - before)
    if new:
        reports = "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')}" for p in new)
        pytest.fail(f"sanitizer report:\n{reports}", pytrace=False)
