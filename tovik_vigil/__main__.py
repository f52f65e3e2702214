"""Lets ``python3 -m tovik_vigil`` run the utility."""
try:
    from tovik_vigil.main import main
except ImportError as error:
    from tovik_vigil import exit_if_platform_missing

    exit_if_platform_missing(error)
    raise

from tovik_vigil import run_and_exit

run_and_exit(main)
