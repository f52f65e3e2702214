"""Lets ``python3 -m tovik_vigil`` run the utility."""
from tovik_vigil.main import main

main()
