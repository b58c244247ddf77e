#!/usr/bin/env python3
"""A modem on a pseudo-terminal for the desktop tests: answers every AT command line with OK, appends each line
it receives to LOG, and writes the terminal's path to PATH-FILE once it listens. Runs until it is killed.
usage: pty-modem.py PATH-FILE LOG"""
import os
import pty
import sys
import termios
import tty

path_file, log_file = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
tty.setraw(slave, termios.TCSANOW)
name = os.ttyname(slave)  # the slave stays open here, so the terminal never hangs up between the program's opens
with open(path_file + ".new", "w") as f:
    f.write(name + "\n")
os.rename(path_file + ".new", path_file)

pending = b""
while True:
    try:
        data = os.read(master, 4096)
    except OSError:
        continue
    pending += data
    while b"\r" in pending:
        line, pending = pending.split(b"\r", 1)
        line = line.strip(b"\n ")
        if not line:
            continue
        with open(log_file, "ab") as log:
            log.write(line + b"\n")
        os.write(master, b"\r\nOK\r\n")
