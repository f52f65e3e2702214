# -*- coding: utf-8 -*-
# Copyright: tovik-vigil maintainers
# GNU General Public License v2.0 or later (see COPYING)
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # What the documentation of every tovik_vigil module says: the option
    # of module_utils/tovik_vigil.py and what the modules need on a host.
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The utility to run, a name looked up on C(PATH) or a path.
    type: str
    default: tovik-vigil
attributes:
  platform:
    platforms: posix
requirements:
  - tovik-vigil 1.0.0 or later, run as root
author:
  - tovik-vigil maintainers
"""
