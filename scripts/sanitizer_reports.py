"""pytest plugin of scripts/sanitize: a sanitizer report fails its test.

Every process of the run, the launchers that the tests start included,
writes its AddressSanitizer and UBSan reports below $TOVIK_SANITIZER_LOGS.
Each test gets a log directory of its own there: the children that it
starts through World.env() (TOVIK_TEST_CHILD_ENV) are told to write into
it, so a report fails the test during which it was written, whatever the
test itself asserted about exit statuses, also when pytest-xdist runs other
tests in other worker processes at the same time. A directory left without
reports is removed; one with reports stays for scripts/sanitize to show.
"""
import json
import os
import pathlib
import tempfile

import pytest

LOGS = pathlib.Path(os.environ["TOVIK_SANITIZER_LOGS"])
CHILD_ENV = os.environ["TOVIK_TEST_CHILD_ENV"]
WORKER = os.environ.get("PYTEST_XDIST_WORKER", "main")


def child_env(logs):
    """The children's variables with both report paths below `logs`."""
    env = json.loads(CHILD_ENV)
    options = env["ASAN_OPTIONS"].split(":")
    env["ASAN_OPTIONS"] = ":".join(f"log_path={logs / 'asan'}" if o.startswith("log_path=")
                                   else o for o in options)
    env["TOVIK_UBSAN_LOG_PATH"] = str(logs / "ubsan")
    return json.dumps(env)


@pytest.fixture(autouse=True)
def no_sanitizer_report():
    logs = pathlib.Path(tempfile.mkdtemp(prefix=f"{WORKER}-", dir=LOGS))
    logs.chmod(0o1777)  # some tests run the launcher as another user
    os.environ["TOVIK_TEST_CHILD_ENV"] = child_env(logs)
    try:
        yield
    finally:
        os.environ["TOVIK_TEST_CHILD_ENV"] = CHILD_ENV
    new = sorted(logs.iterdir())
    if not new:
        logs.rmdir()
        return
    reports = "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')}" for p in new)
    pytest.fail(f"sanitizer report:\n{reports}", pytrace=False)
