#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: usbiserial_setting
short_description: Turn the USB iSerialNumber setting of QM-VT840 and VT-KB7 printers on or off
version_added: 1.0.0
description:
  - Runs C(usbiserial-setting enable) or C(usbiserial-setting disable) with C(--json)
    on the host, for the printers named by serial number, by node, or all of them.
  - A printer that already has the wanted setting is not written. Before writing,
    the program checks that the printer at the node still answers the serial number
    and setting it was read with, and applies the model's rule (a QM-VT840 with a
    model code other than 0 or A, or a VT-KB7 with firmware older than 2.00, may
    not be switched).
  - The printer applies a written setting at its next power-up. With I(wait), the
    task waits for the printers to be switched off and on again and reads the
    setting back; without it, I(power_cycle_required) tells that the printers
    still need that.
  - The task fails when a printer was refused (unless I(refused=warn)), could not
    be asked or set, was not found, or was written and not confirmed within
    I(wait); the message gives each such printer's reason. Printers that could be
    set are set all the same, and I(changed) tells whether any was.
  - The task also fails when the program was stopped (by SIGINT, SIGTERM or SIGHUP
    on the host, or at I(timeout)); the message says so, and I(results),
    I(changed) and I(power_cycle_required) still tell what was done until then.
options:
  state:
    description:
      - The setting the printers are to have.
    type: str
    required: true
    choices: [enabled, disabled]
  serials:
    description:
      - The printers with these serial numbers.
      - Exactly one of I(serials), I(nodes) and I(all=true) is required.
    type: list
    elements: str
  nodes:
    description:
      - The printers at these nodes, as C(usbiserial-setting list) shows them
        (C(/dev/usb/lpN), or C(usb:BUS-PORT) for a printer without a usblp node).
    type: list
    elements: str
  all:
    description:
      - Every attached printer of the models. The task fails when none is attached.
    type: bool
    default: false
  model:
    description:
      - Only printers of this model, C(qm-vt840) or C(vt-kb7), in any letter case
        (C(QM-VT840) too).
    type: str
  wait:
    description:
      - After writing, wait up to this many seconds for the printers written to be
        power-cycled, and read their setting again. The printer may come back at
        any node; it is recognised by model and serial number.
      - C(0) waits for nothing, and at most C(3600). Check mode never waits.
    type: int
    default: 0
  refused:
    description:
      - What a printer whose model's rule forbids the switch does to the task.
      - C(fail) fails the task, with the printer's reason.
      - C(warn) reports it as a warning, and the task fails only for the other
        printers' problems. In check mode with C(--diff) the diff then shows the
        printers that would be written, where a failed task shows no diff.
    type: str
    choices: [fail, warn]
    default: fail
  timeout:
    description:
      - Stop the program when it has run this many seconds, and fail the task.
        It gets SIGTERM, so that no setting write is cut in two, and is killed
        when it has not ended 10 seconds later. Whatever it reported before the
        stop is returned.
      - The default covers the longest I(wait) and five minutes more for asking
        and writing. It must be longer than I(wait).
    type: int
    default: 3900
extends_documentation_fragment:
  - iserial.usbiserial.usbiserial
notes:
  - Supports check mode, which runs C(--dry-run) - every printer is asked and
    checked as for a real run and nothing is written; I(changed) tells whether a
    printer would be written.
  - Supports diff mode - the diff shows each printer's setting before and after.
seealso:
  - module: iserial.usbiserial.usbiserial_info
author:
  - usbiserial-setting developers
"""

EXAMPLES = r"""
- name: Turn iSerialNumber off on every attached printer
  iserial.usbiserial.usbiserial_setting:
    state: disabled
    all: true
  register: setting

- name: Tell which printers need a power cycle
  ansible.builtin.debug:
    msg: "{{ setting.results | selectattr('outcome', 'equalto', 'written') | map(attribute='printer.serial') }}"
  when: setting.power_cycle_required

- name: Turn it on for two printers by serial number, and wait up to 5 minutes for their power cycle
  iserial.usbiserial.usbiserial_setting:
    state: enabled
    serials: [QM8400001, QM8400002]
    wait: 300

- name: Turn it off for the VT-KB7 printer at one node
  iserial.usbiserial.usbiserial_setting:
    state: disabled
    nodes: [/dev/usb/lp0]
    model: VT-KB7

# Run with --check --diff: the diff shows the printers that would be written,
# and each printer that may not be switched is a warning instead of a failure.
- name: See what turning it off everywhere would do
  iserial.usbiserial.usbiserial_setting:
    state: disabled
    all: true
    refused: warn
"""

RETURN = r"""
results:
  description:
    - One result per printer named, or per attached printer with I(all), as
      C(usbiserial-setting --json) gives them (its RESULT objects).
  returned: when the program answered
  type: list
  elements: dict
  contains:
    target:
      description: The serial number or node named; null with I(all).
      type: str
      sample: QM8400001
    printer:
      description: The printer as read before writing (see M(iserial.usbiserial.usbiserial_info)); null when not found.
      type: dict
    outcome:
      description: C(written), C(unchanged), C(would-write) (check mode), C(refused), C(failed) or C(not-found).
      type: str
      sample: written
    reason:
      description: Why the printer was refused, failed or not found, in words.
      type: str
      sample: model code B; only 0 or A may be switched
    wait:
      description: With I(wait), for a printer written - C(confirmed) (bool), C(reason), and C(printer) as read after the power cycle.
      type: dict
unreachable_printers:
  description:
    - With I(serials), the printers that could not say their serial number (one of
      them may be a printer named); the C(unreachable) of C(usbiserial-setting --json).
    - Not named C(unreachable), which Ansible reads as a host it could not reach.
  returned: when the program answered
  type: list
  elements: dict
power_cycle_required:
  description: True when a printer was written and no I(wait) confirmed it, so the printer applies the setting only when it is switched off and on again.
  returned: when the program answered
  type: bool
  sample: true
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.iserial.usbiserial.plugins.module_utils.usbiserial import (
    EXIT_NO_PRINTER,
    RUN_SECONDS,
    check_timeout,
    executable_argument_spec,
    model_argument,
    printer_label,
    SET_DOCUMENT,
    run_json,
)

FAILED_OUTCOMES = ("refused", "failed", "not-found")
# The longest wait the command line takes.
MAX_WAIT_SECONDS = 3600


def command_line(params, model, check_mode):
    arguments = ["enable" if params["state"] == "enabled" else "disable", "--json"]
    if model:
        arguments += ["--model", model]
    if check_mode:
        arguments.append("--dry-run")
    elif params["wait"] > 0:
        arguments.append("--wait=%d" % params["wait"])
    if params["all"]:
        arguments.append("--all")
    elif params["nodes"]:
        arguments += ["--node=%s" % node for node in params["nodes"]]
    else:
        # A serial number that starts with '-' is still a serial number.
        arguments += ["--"] + params["serials"]
    return arguments


def unconfirmed(result):
    """A printer written whose power cycle no wait confirmed."""
    if result.get("outcome") != "written":
        return False
    wait = result.get("wait")
    return not (isinstance(wait, dict) and wait.get("confirmed"))


def problem(result):
    """What went wrong for one printer, in words; None when nothing did."""
    outcome = result.get("outcome")
    who = printer_label(result.get("printer")) or result.get("target") or "a printer"
    if outcome in FAILED_OUTCOMES:
        return "%s: %s: %s" % (who, outcome.replace("-", " "), result.get("reason") or "no reason given")
    wait = result.get("wait")
    if outcome == "written" and isinstance(wait, dict) and not wait.get("confirmed"):
        return "%s: written, not confirmed: %s" % (who, wait.get("reason") or "no reason given")
    return None


def setting_after(result, wanted):
    outcome = result.get("outcome")
    wait = result.get("wait")
    if isinstance(wait, dict) and isinstance(wait.get("printer"), dict):
        return wait["printer"].get("setting")
    if outcome in ("written", "would-write"):
        return wanted
    return result["printer"].get("setting")


def settings_diff(results, wanted):
    before = []
    after = []
    for result in results:
        printer = result.get("printer")
        if not isinstance(printer, dict):
            continue
        label = printer_label(printer)
        before.append("%s: iSerialNumber %s\n" % (label, printer.get("setting")))
        after.append("%s: iSerialNumber %s\n" % (label, setting_after(result, wanted)))
    return dict(
        before="".join(before),
        after="".join(after),
        before_header="printers before",
        after_header="printers after",
    )


def named_printers(module):
    """Fails the task unless exactly one of serials, nodes and all: true names
    the printers, each serial number and node with a value."""
    params = module.params
    given = [name for name in ("serials", "nodes") if params[name] is not None]
    if params["all"]:
        given.append("all: true")
    if len(given) > 1:
        module.fail_json(msg="give one of serials, nodes and all: true, not %s" % " and ".join(given))
    # An empty list names no printer; the program would refuse.
    if not (params["all"] or params["serials"] or params["nodes"]):
        module.fail_json(msg="name the printers: a serial number in serials, a node in nodes, or all: true")
    for name in ("serials", "nodes"):
        for number, value in enumerate(params[name] or [], 1):
            if value == "":
                module.fail_json(
                    msg='%s has an empty value (item %d is ""), which names no printer: give each '
                    "printer's %s as usbiserial_info lists it"
                    % (name, number, "serial number" if name == "serials" else "node")
                )


def not_set(problems):
    count = len(problems)
    return "%s not set: %s" % (
        "1 printer was" if count == 1 else "%d printers were" % count,
        "; ".join(problems),
    )


def main():
    argument_spec = executable_argument_spec(MAX_WAIT_SECONDS + RUN_SECONDS)
    argument_spec.update(
        state=dict(type="str", required=True, choices=["enabled", "disabled"]),
        serials=dict(type="list", elements="str"),
        nodes=dict(type="list", elements="str"),
        all=dict(type="bool", default=False),
        model=dict(type="str"),
        wait=dict(type="int", default=0),
        refused=dict(type="str", default="fail", choices=["fail", "warn"]),
    )
    # Which of serials, nodes and all name the printers is checked below:
    # all: false names none, and goes with either of the others.
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    if not 0 <= params["wait"] <= MAX_WAIT_SECONDS:
        module.fail_json(msg="wait is a number of seconds from 0 to %d" % MAX_WAIT_SECONDS)
    check_timeout(module, params["wait"])
    named_printers(module)
    model = model_argument(module)

    rc, document, ended = run_json(
        module, command_line(params, model, module.check_mode), SET_DOCUMENT
    )
    results = document["results"]
    written = "would-write" if module.check_mode else "written"
    outcome = dict(
        changed=any(result.get("outcome") == written for result in results),
        results=results,
        # Under "unreachable" Ansible would take a printer for the host.
        unreachable_printers=document["unreachable"],
        power_cycle_required=any(unconfirmed(result) for result in results),
    )
    if module._diff:
        outcome["diff"] = settings_diff(results, params["state"])

    problems = []
    for result in results:
        text = problem(result)
        if text and params["refused"] == "warn" and result.get("outcome") == "refused":
            module.warn(text)
        elif text:
            problems.append(text)
    if ended:
        module.fail_json(
            msg="%s: the results are all that was done%s"
            % (ended, ". " + not_set(problems) if problems else ""),
            **outcome
        )
    if not results and rc == EXIT_NO_PRINTER:
        models = model.upper() if model else "QM-VT840 or VT-KB7"
        problems.append("no %s printer is attached" % models)
    if problems:
        module.fail_json(msg=not_set(problems), **outcome)
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()
