#!/usr/bin/env python3
"""Runs a playbook of the collection's tests against localhost.

    run_playbook.py --collections DIR --cli DIR [--simulator PROGRAM --model NAME]
                    [--expect REGEX ...] PLAYBOOK [ANSIBLE-PLAYBOOK ARGS...]

With --simulator the playbook runs inside usbiserial-simulator, so the
modules drive the real command line (found on PATH in the --cli folder)
against simulated printers of the model. The simulator's log of the
commands the printers receive goes to a file of its own, whose path the
playbook gets as `printer_log`, so that a play can see what was written.
Each --expect must match the playbook's output (what a user sees).
Exits with the playbook's status, or 1 when an expectation is not met.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--simulator")
    parser.add_argument("--model", default="")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("playbook")
    parser.add_argument("extra", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="iserial-ansible-")
    printer_log = os.path.join(work, "printers.log")
    play_output = os.path.join(work, "playbook.log")
    config = os.path.join(work, "ansible.cfg")
    open(config, "w").close()
    env = dict(os.environ)
    env.update(
        ANSIBLE_COLLECTIONS_PATH=os.path.abspath(args.collections),
        # Nothing of the user's Ansible set-up, and nothing shared between
        # tests that run at the same time.
        ANSIBLE_CONFIG=config,
        ANSIBLE_HOME=os.path.join(work, "ansible-home"),
        ANSIBLE_LOCAL_TEMP=os.path.join(work, "local-tmp"),
        ANSIBLE_REMOTE_TMP=os.path.join(work, "remote-tmp"),
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_FORCE_COLOR="0",
        ANSIBLE_RETRY_FILES_ENABLED="0",
        PATH=os.path.abspath(args.cli) + os.pathsep + env.get("PATH", ""),
    )
    playbook = [
        "ansible-playbook", "-i", "localhost,", "-c", "local",
        "-e", "printer_log=" + printer_log,
        "-e", "model=" + args.model,
        args.playbook,
    ] + args.extra
    # The playbook's output apart from the simulator's log.
    command = ["sh", "-c", 'exec "$@" >"$0" 2>&1', play_output] + playbook
    if args.simulator:
        command = [args.simulator, "--model", args.model, "--"] + command
    with open(printer_log, "w") as log:
        status = subprocess.run(command, env=env, stdout=log, stderr=subprocess.STDOUT).returncode

    with open(play_output, errors="replace") as f:
        output = f.read()
    with open(printer_log, errors="replace") as f:
        printers = f.read()
    shutil.rmtree(work, ignore_errors=True)
    print(output)
    if args.simulator:
        print("--- what the simulated printers received ---")
        print(printers)
    for pattern in args.expect:
        if not re.search(pattern, output, re.MULTILINE):
            print("run_playbook.py: the output has nothing that matches %r" % pattern)
            status = status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())
