# -*- coding: utf-8 -*-
# The option both modules share.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The command-line program to run on the host, C(usbiserial-setting) of the
        usbiserial-setting package.
      - A name without a slash is looked up on the host's C(PATH) and in the
        C(sbin) folders; a path is taken as it is.
    type: path
    default: usbiserial-setting
requirements:
  - The usbiserial-setting package (the program C(usbiserial-setting)) on the host
  - Access to the printers' nodes for the user the task runs as; over SSH that
    is membership of the group C(lp) or C(become).
"""
