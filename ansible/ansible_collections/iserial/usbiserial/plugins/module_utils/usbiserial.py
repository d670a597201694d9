# -*- coding: utf-8 -*-
# Runs the host's usbiserial-setting with --json and reads its answer. Every
# way this can go wrong ends in fail_json with words a person can act on,
# never in a traceback: a fleet's report is read by people, not developers.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import signal
import subprocess

from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.six import string_types

PROGRAM = "usbiserial-setting"
MODELS = ("qm-vt840", "vt-kb7")

# The program's documented exit statuses (usbiserial-setting(1)).
EXIT_SUCCESS = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NO_PRINTER = 3
# 128 plus the signal's number: the program was stopped, and printed what it
# had done before the stop.
STOPPED_BY = {130: "SIGINT", 143: "SIGTERM", 129: "SIGHUP"}

# More than a run takes before any wait: every printer is asked at once, and
# one that stays silent is given up within seconds.
RUN_SECONDS = 300

# Once the time limit is out the program gets SIGTERM, the stop that never
# cuts a setting write in two, and this long to end the exchange under way
# and print its results before it is killed.
STOP_GRACE_SECONDS = 10

INSTALL_HINT = (
    "install the usbiserial-setting package on the host, "
    "or give the program's path in the option executable"
)


def executable_argument_spec(timeout_seconds):
    """The options of every module: the program, and how long it may run."""
    return dict(
        executable=dict(type="path", default=PROGRAM),
        timeout=dict(type="int", default=timeout_seconds),
    )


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


def _kill_group(process, signal_number):
    try:
        os.killpg(process.pid, signal_number)
    except OSError:
        pass  # It has ended already.


def _run(command, timeout):
    """Runs the command; returns (exit status, stdout, stderr, overran).

    The program runs in a process group of its own, so that a stop reaches
    whatever it started too and no child keeps its output open."""
    process = subprocess.Popen(
        command,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        close_fds=True,
        preexec_fn=os.setpgrp,
    )
    overran = False
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        overran = True
        _kill_group(process, signal.SIGTERM)
        try:
            out, err = process.communicate(timeout=STOP_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            _kill_group(process, signal.SIGKILL)
            out, err = process.communicate()
    return (
        process.returncode,
        to_text(out, errors="surrogate_or_replace"),
        to_text(err, errors="surrogate_or_replace"),
        overran,
    )


def _how_it_ended(rc, overran, timeout):
    """How the run ended, in words that follow the program's path."""
    if overran:
        ended = "did not end within %d s (the option timeout) and was stopped" % timeout
        if rc == -signal.SIGKILL:
            ended = (
                "did not end within %d s (the option timeout), nor within %d s of being "
                "told to stop, and was killed" % (timeout, STOP_GRACE_SECONDS)
            )
        return ended
    if rc in STOPPED_BY:
        return "was stopped by %s" % STOPPED_BY[rc]
    if rc < 0:
        return "was ended by signal %d" % -rc
    return "ended with exit status %d" % rc


# The shapes of the program's JSON documents (usbiserial-setting(1)), as far
# as the modules read them: each member with the kinds it may have. A list
# of one shape is a list of such; a dict is an object with those members.
# Anything else in an answer is a program that is not the one this
# collection was written for, and fails the task with what was unexpected,
# never a traceback.
NULL = type(None)
# Text of either Python a module may run under.
STRING = string_types
PRINTER = {
    "node": (STRING, NULL),
    "serial": (STRING, NULL),
    "model": (STRING,),
    "setting": (STRING,),
    "error": (STRING, NULL),
    "reason": (STRING, NULL),
}
WAIT = {"confirmed": (bool,), "reason": (STRING, NULL), "printer": (PRINTER, NULL)}
RESULT = {
    "target": (STRING, NULL),
    "printer": (PRINTER, NULL),
    "outcome": (STRING,),
    "reason": (STRING, NULL),
    "wait": (WAIT, NULL),
}
LIST_DOCUMENT = {"printers": ([PRINTER],)}
SET_DOCUMENT = {"results": ([RESULT],), "unreachable": ([PRINTER],)}


def _kind_name(kind):
    if isinstance(kind, dict):
        return "an object"
    if isinstance(kind, list):
        return "a list"
    return {STRING: "a string", bool: "true or false", NULL: "null"}[kind]


def _value_name(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, STRING):
        return "a string"
    return "a number"


def _matches(value, kind):
    if isinstance(kind, dict):
        return isinstance(value, dict)
    if isinstance(kind, list):
        return isinstance(value, list)
    if kind is bool:
        return isinstance(value, bool)
    return isinstance(value, kind)


def shape_problem(value, kinds, where):
    """What in `value` does not have one of `kinds` (see PRINTER), in words
    that name where it is (results[0].printer); None when it all does."""
    kind = next((k for k in kinds if _matches(value, k)), None)
    if kind is None:
        return "%s is %s, not %s" % (
            where,
            _value_name(value),
            " or ".join(_kind_name(k) for k in kinds),
        )
    if isinstance(kind, list):
        for index, item in enumerate(value):
            problem = shape_problem(item, (kind[0],), "%s[%d]" % (where, index))
            if problem:
                return problem
    elif isinstance(kind, dict):
        for member in kind:
            inside = "%s.%s" % (where, member) if where else member
            if member not in value:
                return "%s is missing" % inside
            problem = shape_problem(value[member], kind[member], inside)
            if problem:
                return problem
    return None


def run_json(module, arguments, shape):
    """Runs the program with `arguments` and returns (exit status, document, ended).

    The document must be a JSON object of `shape` (LIST_DOCUMENT or
    SET_DOCUMENT); anything else fails the task, naming what the program
    said instead. A document is read whatever the exit status: a program
    stopped part way prints what it did until then, and that must reach the
    play. `ended` is None when the program ended by itself with one of its
    own statuses, or else how it ended, in words that follow the program's
    path ("was stopped by SIGTERM"); the module then fails, with the
    results."""
    path = find_program(module)
    command = [path] + arguments
    timeout = module.params["timeout"]
    try:
        # No shell: a serial number or node is no place for "~" or "$".
        rc, out, err, overran = _run(command, timeout)
    except OSError as error:
        module.fail_json(
            msg="%s could not be started (%s): %s." % (path, error.strerror or error, INSTALL_HINT),
            cmd=command,
        )
    detail = dict(cmd=command, rc=rc, stdout=out, stderr=err)
    if rc == EXIT_USAGE and not overran:
        module.fail_json(
            msg="%s did not accept the command line (%s); it may be older than this "
            "collection: %s." % (path, _first_line(err) or "exit status 2", INSTALL_HINT),
            **detail
        )
    how = "%s %s" % (path, _how_it_ended(rc, overran, timeout))
    own_end = not overran and rc in (EXIT_SUCCESS, EXIT_FAILED, EXIT_NO_PRINTER)
    ended = None if own_end else how
    document = None
    problem = "it is not JSON"
    if out.strip():
        try:
            document = json.loads(out)
        except ValueError:
            pass
        else:
            problem = shape_problem(document, (shape,), "")
            if problem and problem.startswith(" is "):
                problem = "the document" + problem
    whole = document is not None and problem is None
    if not whole and (ended or not out.strip()):
        # Output cut short by a signal is no answer either.
        said = _first_line(err) or _first_line(out)
        module.fail_json(msg="%s and gave no result%s" % (how, "; it said: " + said if said else ""), **detail)
    if not whole:
        module.fail_json(
            msg="%s did not answer as usbiserial-setting does: its output is not the JSON "
            "document expected (%s). If it is not usbiserial-setting, %s."
            % (path, problem, INSTALL_HINT),
            **detail
        )
    return rc, document, ended


def check_timeout(module, longest_wait=0):
    """Fails the task for a time limit the run cannot keep."""
    timeout = module.params["timeout"]
    if timeout < 1:
        module.fail_json(msg="timeout is a number of seconds of at least 1, not %d" % timeout)
    if timeout <= longest_wait:
        module.fail_json(
            msg="timeout (%d s) must be longer than wait (%d s): the program would be "
            "stopped before its wait ends" % (timeout, longest_wait)
        )


def model_argument(module):
    """The option model in lower case, as the program takes it; fails the task
    for a name that is not a model's. Any letter case is a model's name, as
    on the command line."""
    model = module.params["model"]
    if model is None:
        return None
    if model.lower() not in MODELS:
        module.fail_json(
            msg="model is %s (in any letter case), not '%s'" % (" or ".join(MODELS), model)
        )
    return model.lower()


def printer_label(printer):
    """How a person tells the printer apart in a message: serial and node."""
    if printer is None:
        return None
    serial = printer.get("serial") or "a %s printer" % printer.get("model", "")
    node = printer.get("node")
    return "%s at %s" % (serial, node) if node else serial
