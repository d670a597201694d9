# -*- coding: utf-8 -*-
# Runs the host's usbiserial-setting with --json and reads its answer. Every
# way this can go wrong ends in fail_json with words a person can act on,
# never in a traceback: a fleet's report is read by people, not developers.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

PROGRAM = "usbiserial-setting"

# The program's documented exit statuses (usbiserial-setting(1)).
EXIT_SUCCESS = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NO_PRINTER = 3

INSTALL_HINT = (
    "install the usbiserial-setting package on the host, "
    "or give the program's path in the option executable"
)


def executable_argument_spec():
    return dict(executable=dict(type="path", default=PROGRAM))


def find_program(module):
    """The path of the program to run; fails the task when there is none."""
    executable = module.params["executable"]
    if os.sep not in executable:
        path = module.get_bin_path(executable)
        if path is None:
            module.fail_json(msg="%s was not found on the host: %s." % (executable, INSTALL_HINT))
        return path
    if not os.path.exists(executable):
        module.fail_json(msg="%s does not exist on the host: %s." % (executable, INSTALL_HINT))
    if os.path.isdir(executable) or not os.access(executable, os.X_OK):
        module.fail_json(
            msg="%s is not a program the task may run (a folder, or not executable for "
            "this user): %s." % (executable, INSTALL_HINT)
        )
    return executable


def _first_line(text):
    text = (text or "").strip()
    return text.splitlines()[0] if text else ""


def run_json(module, arguments, members):
    """Runs the program with `arguments` and returns (exit status, document).

    The document must be a JSON object with each of `members`; anything else
    fails the task, naming what the program said instead."""
    path = find_program(module)
    command = [path] + arguments
    try:
        # Taken as they are: a serial number or node is no place for "~" or "$".
        rc, out, err = module.run_command(
            command, expand_user_and_vars=False, errors="surrogate_or_replace", handle_exceptions=False
        )
    except OSError as error:
        module.fail_json(
            msg="%s could not be started (%s): %s." % (path, error.strerror or error, INSTALL_HINT),
            cmd=command,
        )
    detail = dict(cmd=command, rc=rc, stdout=out, stderr=err)
    if rc == EXIT_USAGE:
        module.fail_json(
            msg="%s did not accept the command line (%s); it may be older than this "
            "collection: %s." % (path, _first_line(err) or "exit status 2", INSTALL_HINT),
            **detail
        )
    if rc not in (EXIT_SUCCESS, EXIT_FAILED, EXIT_NO_PRINTER) or not out.strip():
        ended = "was ended by signal %d" % -rc if rc < 0 else "ended with exit status %d" % rc
        said = _first_line(err) or _first_line(out)
        module.fail_json(
            msg="%s %s and gave no result%s" % (path, ended, "; it said: " + said if said else ""),
            **detail
        )
    try:
        document = json.loads(out)
    except ValueError:
        document = None
    if not isinstance(document, dict) or any(
        not isinstance(document.get(member), list) for member in members
    ):
        module.fail_json(
            msg="%s did not answer as usbiserial-setting does: its output is not the JSON "
            "document expected (with %s). If it is not usbiserial-setting, %s."
            % (path, ", ".join(members), INSTALL_HINT),
            **detail
        )
    return rc, document


def printer_label(printer):
    """How a person tells the printer apart in a message: serial and node."""
    if printer is None:
        return None
    serial = printer.get("serial") or "a %s printer" % printer.get("model", "")
    node = printer.get("node")
    return "%s at %s" % (serial, node) if node else serial
