#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: usbiserial_info
short_description: List the attached QM-VT840 and VT-KB7 printers and their iSerialNumber setting
version_added: 1.0.0
description:
  - Runs C(usbiserial-setting list --json) on the host and returns every attached
    printer of the known models, with its serial number, firmware, status, USB
    iSerialNumber setting and whether it may be switched.
  - Never writes to a printer.
  - A printer that could not be asked (busy, no answer, permission denied) is listed
    with the reason and reported as a warning; the task does not fail for it.
  - The task fails when the program was stopped (by SIGINT, SIGTERM or SIGHUP on
    the host, or at I(timeout)); I(printers) still lists what was read until then.
options:
  model:
    description:
      - Only printers of this model, C(qm-vt840) or C(vt-kb7), in any letter case
        (C(QM-VT840) too). Without it, printers of every known model.
    type: str
  timeout:
    description:
      - Stop the program when it has run this many seconds, and fail the task.
        It gets SIGTERM, and is killed when it has not ended 10 seconds later.
    type: int
    default: 300
extends_documentation_fragment:
  - iserial.usbiserial.usbiserial
notes:
  - Supports check mode; it changes nothing in either mode.
seealso:
  - module: iserial.usbiserial.usbiserial_setting
author:
  - usbiserial-setting developers
"""

EXAMPLES = r"""
- name: Read the printers of every known model
  iserial.usbiserial.usbiserial_info:
  register: attached

- name: Show the serial numbers of the printers that report theirs over USB
  ansible.builtin.debug:
    msg: "{{ attached.printers | selectattr('setting', 'equalto', 'enabled') | map(attribute='serial') }}"

- name: Only the VT-KB7 printers, with the program at another path
  iserial.usbiserial.usbiserial_info:
    model: VT-KB7
    executable: /opt/usbiserial/bin/usbiserial-setting
"""

RETURN = r"""
printers:
  description:
    - The attached printers, as C(usbiserial-setting list --json) gives them (its
      PRINTER objects). Members that do not apply are null.
    - Empty when no printer of the models is attached.
  returned: when the program answered
  type: list
  elements: dict
  contains:
    node:
      description: The printer's node (C(/dev/usb/lpN), or C(usb:BUS-PORT) without a usblp node); null for a device without a printer node.
      type: str
      sample: /dev/usb/lp0
    name:
      description: What the program's text output shows for the node (on Linux the node itself); null for a device without a printer node.
      type: str
      sample: /dev/usb/lp0
    model:
      description: The model.
      type: str
      sample: QM-VT840
    serial:
      description: The serial number the printer answered.
      type: str
      sample: QM8400001
    firmware:
      description: The firmware version the printer answered.
      type: str
      sample: QMVT840 01.21
    status:
      description: The status text the window programs show.
      type: str
      sample: USB iSerialNumber = Enable
    setting:
      description: The USB iSerialNumber setting.
      type: str
      sample: enabled
    switchable:
      description: Whether the setting may be switched.
      type: bool
      sample: true
    error:
      description: Why the printer could not be asked (C(timeout), C(busy), C(permission-denied), C(gone), C(io-error), C(no-printer-node)).
      type: str
      sample: null
    refusal:
      description: Why the setting may not be switched (C(model-code), C(firmware), C(not-ready), C(updating-firmware)).
      type: str
      sample: null
    reason:
      description: The error or refusal in words.
      type: str
      sample: null
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.iserial.usbiserial.plugins.module_utils.usbiserial import (
    RUN_SECONDS,
    check_timeout,
    executable_argument_spec,
    model_argument,
    printer_label,
    LIST_DOCUMENT,
    run_json,
)


def main():
    argument_spec = executable_argument_spec(RUN_SECONDS)
    argument_spec.update(model=dict(type="str"))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    check_timeout(module)
    model = model_argument(module)

    arguments = ["list", "--json"]
    if model:
        arguments += ["--model", model]
    # Exit status 1 means a printer could not be asked; it is listed with
    # its reason, which is what this module is for.
    rc, document, ended = run_json(module, arguments, LIST_DOCUMENT)
    printers = document["printers"]
    for printer in printers:
        if printer.get("error"):
            module.warn(
                "%s could not be asked: %s"
                % (printer_label(printer) or printer.get("model"), printer.get("reason"))
            )
    if ended:
        module.fail_json(msg="%s: printers lists what was read until then" % ended, changed=False, printers=printers)
    module.exit_json(changed=False, printers=printers)


if __name__ == "__main__":
    main()
