#!/usr/bin/python3
"""The keyboard walk through the running program, read over AT-SPI as a screen reader reads it.

Started by keyboard-walk.sh, which makes the desktop, the accessibility bus, the program folder (with a settings file
for the private mail servers) and starts the program. Keys go to the focused window through xdotool; no mouse is used.
Each step is a check: a failure is counted, a screenshot taken, and the walk goes on where it can. While each window
is open, its tree is read: any control that takes the focus and is shown must have a name, and every window of the
program on screen must be a frame or a dialog (a message box is an "alert", the dialog role screen readers read
out whole). Offenders are named by window, role and place in the tree (child
indexes from the window down), with their hint and their object path where the toolkit gives them.

Exit code: 0 when every check passed, 1 otherwise.
"""

import argparse
import datetime
import os
import subprocess
import sys
import time
import traceback

import pyatspi
from gi.repository import Atspi

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]


STARTED = time.monotonic()


def log(text):
    print("keyboard-walk: [%5.1f s] %s" % (time.monotonic() - STARTED, text), flush=True)


class Ended(Exception):
    """The program is no longer running: nothing more can be walked."""


class Walk:
    def __init__(self, args):
        self.pid = args.pid
        self.prog = args.prog
        self.work = args.work
        self.book_tool = args.book_tool
        self.failures = []
        self.app = None

    # --- Checks, waits, keys --------------------------------------------------------------------------------------
    def shot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.work, name + ".png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def check(self, what, ok, detail=""):
        if ok:
            log("ok - " + what)
        else:
            self.failures.append(what)
            log("FAILED - " + what + (": " + detail if detail else ""))
            self.shot("failed-%d" % len(self.failures))
        return bool(ok)

    def running(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def poll(self, seconds, probe):
        """probe() every 0.1 s until it gives something true (returned) or the time is up (None)."""
        until = time.monotonic() + seconds
        while True:
            if not self.running():
                raise Ended()
            try:
                value = probe()
            except Exception:  # an object that went away while it was read: try again
                value = None
            if value:
                return value
            if time.monotonic() >= until:
                return None
            time.sleep(0.1)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "80"] + list(keys), check=False)
        time.sleep(0.15)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], check=False)
        time.sleep(0.15)

    # --- Reading the program over AT-SPI --------------------------------------------------------------------------
    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid:
                # Every read goes to the program: no cached names, texts or states.
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        return None

    def windows(self):
        """The program's top-level windows that are on screen."""
        self.app.clear_cache()
        return [w for w in self.app if w is not None and has(w, pyatspi.STATE_SHOWING)]

    def listing(self):
        """The program's top-level windows, shown or not, with their roles and states: for a failure's report."""
        self.app.clear_cache()
        out = []
        for w in self.app:
            if w is not None:
                states = [pyatspi.stateToString(s) for s in w.getState().getStates()]
                out.append("%s \"%s\" (%s)" % (role(w), w.name, " ".join(states)))
        return "; ".join(out) or "none"

    def window(self, test):
        for w in self.windows():
            if test(w):
                return w
        return None

    def window_named(self, name):
        return self.window(lambda w: w.name == name)

    def window_with_button(self, label):
        """The window on screen holding a push button named `label` (its caption without the mnemonic's &)."""
        return self.window(lambda w: role(w) != "frame" and any(
            role(o) == "push button" and o.name == label for o, _ in walk(w, depth=3)))

    def focused(self, window):
        for o, path in walk(window):
            if path and has(o, pyatspi.STATE_FOCUSED):
                return o
        return None

    def active(self, window):
        try:
            return window is not None and has(window, pyatspi.STATE_ACTIVE)
        except Exception:  # gone
            return False

    def gone(self, window):
        try:
            return not has(window, pyatspi.STATE_SHOWING)
        except Exception:
            return True

    def tab_to(self, window, test, tries=25):
        """Presses Tab until the focused control of `window` passes `test`; returns it, or None."""
        for _ in range(tries):
            f = self.poll(1, lambda: self.focused(window))
            if f is not None and test(f):
                return f
            self.key("Tab")
        return None

    # --- The table check --------------------------------------------------------------------------------------------
    def audit(self, window, label):
        """Every focusable control shown in `window` has a name; every window on screen is a frame or a dialog."""
        nameless = []
        for o, path in walk(window):
            if path and has(o, pyatspi.STATE_FOCUSABLE) and has(o, pyatspi.STATE_SHOWING) and not (o.name or "").strip():
                nameless.append(describe(o, path))
        self.check("%s: every focusable control shown has a name" % label, not nameless,
                   "%d without a name:\n      %s" % (len(nameless), "\n      ".join(nameless)))
        # A message box is an alert: a dialog that a screen reader reads out at once, its text included.
        wrong = [w for w in self.windows() if role(w) not in ("frame", "dialog", "alert")]
        self.check("%s: every window on screen is a frame or a dialog" % label, not wrong,
                   "; ".join("a window of role " + describe(w) for w in wrong))

    # --- Files and mailboxes ----------------------------------------------------------------------------------------
    def size(self, name):
        try:
            return os.path.getsize(os.path.join(self.prog, name))
        except OSError:
            return 0

    def read(self, name):
        try:
            with open(os.path.join(self.prog, name), "rb") as f:
                return f.read()
        except OSError:
            return b""

    def mail(self, command, *args):
        return subprocess.run(["bash", "-c", 'source "$TELVARA_MAIL_LIB" && ' + command, "mail"] + list(args),
                              capture_output=True, text=True, check=False)

    # --- The walk ---------------------------------------------------------------------------------------------------
    def run(self):
        try:
            self.start()
            if self.main is None:
                return
            self.add_contact()
            self.find()
            viewer = self.read_mail()
            if viewer is not None:
                self.reply(viewer)
                self.close_with_escape(viewer, "the mail viewer")
            self.calendar()
            self.label_setup()
            self.compose_escape()
            self.settings()
            self.sync_settings()
            self.exit()
        except Ended:
            self.check("the program runs until the walk is over", False, "it ended")
        except Exception:  # a window that went away while it was read, or the accessibility bus failing
            self.check("the walk runs to its end", False, traceback.format_exc())

    def start(self):
        self.main = None
        self.app = self.poll(30, self.find_app)
        if not self.check("the program appears on the accessibility bus", self.app):
            return
        # A note of the start (the calendar's new event file) is read and answered with Return.
        def main_or_note():
            box = self.window(lambda w: role(w) != "frame" and self.active(w) and any(
                role(o) == "push button" for o, _ in walk(w)))
            if box is not None:
                log("a note at start (%s \"%s\"): \"%s\", buttons %s; answered with Return" % (
                    role(box), box.name, " ".join(texts(box)),
                    [o.name for o, _ in walk(box) if role(o) == "push button"]))
                self.audit(box, "the note at start")
                self.key("Return")
                self.poll(5, lambda: self.gone(box))
                return None
            main = self.window(lambda w: role(w) == "frame" and w.name == "Telvara 1.0")
            return main if main is not None and has(main, pyatspi.STATE_SENSITIVE) and self.active(main) else None

        self.main = self.poll(30, main_or_note)
        if not self.check("the main window is up, active and takes keys", self.main,
                          "the program's windows: " + self.listing()):
            return
        self.audit(self.main, "the main window")

    def add_contact(self):
        before = self.size("Telvara.dat")
        self.key("alt+n")
        last = self.poll(5, lambda: self.focused(self.main))
        self.check("Alt+N puts the cursor in Last Name", last is not None and last.name == "Last Name",
                   "the focus is on %s" % (describe(last) if last else "nothing"))
        self.type("Walker")
        self.key("Tab")
        self.type("Kay")
        self.key("alt+s")
        self.check("Alt+S saves the contact typed in: the contact file grows by one record",
                   self.poll(5, lambda: self.size("Telvara.dat") == before + 2060),
                   "%d bytes, was %d" % (self.size("Telvara.dat"), before))
        listed = subprocess.run([self.book_tool, "list", os.path.join(self.prog, "Telvara.dat")],
                                capture_output=True, text=True, check=False).stdout
        self.check("the contact file holds the last and first name typed",
                   any(line.startswith("1\tWalker\tKay\t") for line in listed.splitlines()), repr(listed))

    def find(self):
        self.bring_forward(self.main)
        self.key("ctrl+f")  # Tools > Find...
        box = self.poll(10, lambda: self.window_named("Find"))
        if not self.check("Ctrl+F opens the find box", box):
            return
        self.check("the find box is the active window", self.poll(5, lambda: self.active(box)))
        self.type("walk")  # a fragment of the last name, in another case
        found = self.poll(10, lambda: next((o for o, _ in walk(box) if role(o) in ("table cell", "tree item")
                                            and "Walker" in (o.name or "")), None))
        self.check("typing a fragment of a name lists the contact", found,
                   "the find box reads: %s" % [o.name for o, _ in walk(box) if o.name])
        self.audit(box, "the find box")
        self.key("Down", "Return")
        last = self.poll(5, lambda: next((o for o, _ in walk(self.main)
                                          if role(o) == "text" and o.name == "Last Name"), None))
        self.check("Down, Return shows the contact found in the main window",
                   last is not None and self.poll(5, lambda: text(last) == "Walker"),
                   "Last Name reads %r" % (text(last) if last is not None else None))
        if not self.gone(box):
            self.bring_forward(box)
            self.close_with_escape(box, "the find box")

    def read_mail(self):
        sent = self.mail('put_message "$1" 1 "$2"', os.environ["MAIL_USER"],
                         "From: bob@example.test\nTo: alice@example.test\nSubject: Lunch on Friday\n\n"
                         "Shall we meet at noon?\n")
        if not self.check("a message for alice is in her mailbox", sent.returncode == 0, sent.stderr):
            return None
        self.key("ctrl+m")  # Tools > E-mail > Check E-mail
        viewer = self.poll(20, lambda: self.window_with_button("Reply"))
        if not self.check("Ctrl+M checks mail and the mail viewer opens", viewer):
            return None
        self.check("the mail viewer is the active window", self.poll(5, lambda: self.active(viewer)))
        self.audit(viewer, "the mail viewer")
        line = self.tab_to(viewer, lambda f: role(f) in ("list", "list item"))
        self.check("Tab reaches the list of messages", line)
        self.key("Home", "Return")
        memo = lambda: next((o for o, _ in walk(viewer) if role(o) == "text" and has(o, pyatspi.STATE_MULTI_LINE)),
                            None)
        shown = self.poll(10, lambda: "Shall we meet at noon?" in text(memo()))
        self.check("Return on the first line of the list shows the message", shown,
                   "the message box holds %r" % text(memo())[:200] if memo() else "no message box")
        return viewer

    def reply(self, viewer):
        self.key("alt+r")
        compose = self.poll(5, lambda: self.window_with_button("Send"))
        if not self.check("Alt+R in the viewer opens the compose window", compose):
            return
        self.check("the compose window is the active window", self.poll(5, lambda: self.active(compose)))
        to = next((o for o, _ in walk(compose) if role(o) == "text" and "bob@example.test" in text(o)), None)
        self.check("the reply goes to bob@example.test", to)
        self.audit(compose, "the compose window (a reply)")
        body = self.tab_to(compose, lambda f: role(f) == "text" and has(f, pyatspi.STATE_MULTI_LINE))
        if not self.check("Tab reaches the message box", body):
            return
        self.type("Noon suits me.")
        self.key("alt+s")
        delivery = 'wait_for_delivery "$1" 1 "$2" && cat "$MAILDIR_ROOT/$1"/Maildir/new/*'
        delivered = self.mail(delivery, "bob", "8")
        focus = self.focused(compose)
        self.check("Alt+S sends the reply: bob receives it", delivered.returncode == 0,
                   "%s; the focus is on %s" % (delivered.stderr.strip(), describe(focus) if focus else "nothing"))
        if delivered.returncode != 0 and not self.gone(compose):
            # The rest of the walk needs the message sent: the Send button, reached with Tab, and Return.
            send = self.tab_to(compose, lambda f: role(f) == "push button" and f.name == "Send")
            if self.check("Tab reaches the Send button", send):
                self.key("Return")
                delivered = self.mail(delivery, "bob", "20")
                self.check("Return on the Send button sends the reply: bob receives it", delivered.returncode == 0,
                           delivered.stderr.strip())
        self.check("the message bob receives holds the typed line and the subject Re: Lunch on Friday",
                   "Noon suits me." in delivered.stdout and "Subject: Re: Lunch on Friday" in delivered.stdout,
                   delivered.stdout[-400:])
        notice = self.poll(5, lambda: self.window_named("Message Sent"))
        if self.check("the notice \"Message Sent\" appears", notice):
            self.check("the notice is the active window", self.poll(5, lambda: self.active(notice)))
            self.audit(notice, "the notice Message Sent")
            self.key("Return")
            self.check("Return closes the notice", self.poll(5, lambda: self.gone(notice)))
        self.check("the compose window closes once the message is sent", self.poll(5, lambda: self.gone(compose)))

    def close_with_escape(self, window, label):
        if not self.active(window):
            # Which window takes the focus when another closes is the window manager's choice: bring it forward
            # as a person would with the window list, by keyboard.
            self.bring_forward(window)
        self.key("Escape")
        self.check("Escape closes %s" % label, self.poll(3, lambda: self.gone(window)))

    def bring_forward(self, window):
        for _ in range(6):
            if self.poll(1, lambda: self.active(window)):
                return
            self.key("alt+Tab")
        log("the window \"%s\" could not be brought forward with Alt+Tab" % window.name)

    def calendar(self):
        self.bring_forward(self.main)
        self.key("alt+t", "Return")  # Tools > Calendar, the menu's first item
        cal = self.poll(10, lambda: self.window_named("Calendar"))
        if not self.check("Alt+T, Return opens the calendar", cal):
            return
        self.check("the calendar is the active window", self.poll(5, lambda: self.active(cal)))
        self.audit(cal, "the calendar")

        def month_year():
            boxes = [text(o) for o, _ in walk(cal) if role(o) == "text"]
            month = next((b for b in boxes if b in MONTHS), None)
            year = next((b for b in boxes if b.isdigit()), None)
            return (month, year) if month and year else None

        start = self.poll(5, month_year)
        if not self.check("the calendar shows a month and a year", start):
            return
        month, year = MONTHS.index(start[0]) + 1, int(start[1])
        # Into next month, across the year's end in December: End, Right crosses into it, Page Down steps on, Page Up
        # back; Home makes the day the month's first, whatever Page Up and Down do with a day a month lacks.
        def later(months):
            index = year * 12 + month - 1 + months
            return index % 12 + 1, index // 12

        moves = [(("End", "Right"), later(1), "End, Right crosses into the next month"),
                 (("Next",), later(2), "Page Down steps a month on"),
                 (("Prior",), later(1), "Page Up steps a month back"),
                 (("Home",), later(1), "Home stays in the month")]
        day = datetime.date(later(1)[1], later(1)[0], 1)
        for keys, (expected, expected_year), what in moves:
            self.key(*keys)
            now = self.poll(2, lambda: month_year() == (MONTHS[expected - 1], str(expected_year)) and month_year())
            self.check("in the calendar, " + what, now,
                       "the calendar shows %s, expected %s %d" % (month_year(), MONTHS[expected - 1], expected_year))
        self.key("Return")
        title = "Events - %s %02d, %04d" % (MONTHS[day.month - 1], day.day, day.year)
        editor = self.poll(5, lambda: self.window_with_button("Clear All"))
        if not self.check("Return on the day opens the note editor", editor):
            return self.close_with_escape(cal, "the calendar")
        self.check("the note editor is for %s" % day.isoformat(), editor.name == title,
                   "its title is \"%s\"" % editor.name)
        self.check("the note editor is the active window", self.poll(5, lambda: self.active(editor)))
        self.audit(editor, "the note editor")
        note = self.poll(3, lambda: self.focused(editor))
        self.check("the cursor is in the note box", note is not None and role(note) == "text",
                   "the focus is on %s" % (describe(note) if note else "nothing"))
        self.type("Dentist at nine")
        self.key("alt+l")  # C&lose saves the note and closes
        self.check("Alt+L saves the note: the event file holds it",
                   self.poll(5, lambda: b"Dentist at nine" in self.read("Data.pnb")))
        self.check("Alt+L closes the note editor", self.poll(5, lambda: self.gone(editor)))
        self.bring_forward(cal)
        # The day again: the note is read back, and Escape closes the editor.
        self.key("Return")
        editor = self.poll(5, lambda: self.window_with_button("Clear All"))
        if self.check("Return on the day opens its note again", editor):
            self.check("the note editor shows the saved note", self.poll(
                5, lambda: any("Dentist at nine" in text(o) for o, _ in walk(editor) if role(o) == "text")))
            self.close_with_escape(editor, "the note editor")
            self.check("the event file still holds the note after Escape", b"Dentist at nine" in self.read("Data.pnb"))
        self.close_with_escape(cal, "the calendar")

    def label_setup(self):
        self.bring_forward(self.main)
        self.key("alt+f", "p", "Return")  # File > Print > Label
        setup = self.poll(10, lambda: self.window_named("Label Setup"))
        if not self.check("Alt+F, P, Return opens Label Setup", setup):
            return
        self.check("Label Setup is the active window", self.poll(5, lambda: self.active(setup)))
        self.audit(setup, "Label Setup")
        box = self.tab_to(setup, lambda f: role(f) == "text" and f.name.rstrip(":") == "Top")
        if self.check("Tab reaches the position box Top", box):
            before = text(box)
            self.key("Up")
            after = self.poll(3, lambda: text(box) != before and text(box))
            self.check("Up in the box Top changes its value", after,
                       "it stays %r" % before if not after else "")
            if after:
                log("the box Top went from %s to %s" % (before, after))
        self.close_with_escape(setup, "Label Setup")

    def compose_escape(self):
        self.bring_forward(self.main)
        self.key("ctrl+e")  # Tools > E-mail > Send E-mail
        compose = self.poll(10, lambda: self.window_with_button("Send"))
        if not self.check("Ctrl+E opens the compose window", compose):
            return
        self.check("the compose window is the active window", self.poll(5, lambda: self.active(compose)))
        self.audit(compose, "the compose window (new message)")
        self.close_with_escape(compose, "the compose window")

    def settings(self):
        self.bring_forward(self.main)
        self.key("alt+o", "Return")  # Options > Telvara Settings
        settings = self.poll(10, lambda: self.window_named("Settings"))
        if not self.check("Alt+O, Return opens the settings", settings):
            return
        self.check("the settings window is the active window", self.poll(5, lambda: self.active(settings)))

        def page():  # the list of page tabs carries the name of the page on view
            return next((o.name for o, _ in walk(settings) if role(o) == "page tab list"), None)

        seen = []
        for _ in range(3):
            shown = self.poll(2, page)
            if shown in seen:
                break
            seen.append(shown)
            self.audit(settings, "the settings, page %s" % shown)
            self.key("ctrl+Tab")
        self.check("Ctrl+Tab turns the settings' three pages", len(seen) == 3 and None not in seen,
                   "pages met: %s" % seen)
        # The mail servers' ports and security: a window of its own, from the E-Mail page.
        for _ in range(3):
            if self.poll(1, page) == "E-Mail":
                break
            self.key("ctrl+Tab")
        button = self.tab_to(settings, lambda f: role(f) == "push button" and f.name == "Advanced...")
        if self.check("Tab reaches Advanced... on the E-Mail page", button):
            self.key("Return")
            advanced = self.poll(5, lambda: self.window_named("Advanced E-Mail Settings"))
            if self.check("Return on Advanced... opens the Advanced E-Mail Settings", advanced):
                self.check("the Advanced E-Mail Settings are the active window",
                           self.poll(5, lambda: self.active(advanced)))
                self.audit(advanced, "the Advanced E-Mail Settings")
                self.close_with_escape(advanced, "the Advanced E-Mail Settings")
        self.close_with_escape(settings, "the settings")

    def sync_settings(self):
        self.bring_forward(self.main)
        self.key("alt+o", "Down", "Return")  # Options > Sync Settings...
        sync = self.poll(10, lambda: self.window_named("Sync Settings"))
        if not self.check("Alt+O, Down, Return opens the Sync Settings", sync):
            return
        self.check("the Sync Settings are the active window", self.poll(5, lambda: self.active(sync)))
        self.audit(sync, "the Sync Settings")
        box = self.poll(3, lambda: self.focused(sync))
        self.check("the first box of the Sync Settings has the focus and a name",
                   box is not None and role(box) == "text" and box.name,
                   "focused: %s" % (describe(box) if box is not None else "nothing"))
        self.check("Tab reaches the Test button",
                   self.tab_to(sync, lambda f: role(f) == "push button" and f.name.replace("&", "") == "Test"))
        self.close_with_escape(sync, "the Sync Settings")

    def exit(self):
        self.bring_forward(self.main)
        others = [w.name for w in self.windows() if w.name != "Telvara 1.0"]
        self.check("no window but the main one is left open", not others, ", ".join(others))
        self.key("alt+f", "x")  # File > Exit
        confirm = self.poll(5, lambda: self.window_named("Confirm"))
        if self.check("Alt+F, X asks \"Are you sure you want to exit?\"", confirm,
                      "the program's windows: " + self.listing()):
            self.check("the question is the active window", self.poll(5, lambda: self.active(confirm)))
            self.audit(confirm, "the exit question")
            self.key("alt+y")
        until = time.monotonic() + 10
        while self.running() and time.monotonic() < until:
            time.sleep(0.1)
        self.check("Alt+Y ends the program", not self.running())


# --- Reading accessible objects --------------------------------------------------------------------------------------
def has(acc, state):
    return acc.getState().contains(state)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def text(acc):
    if acc is None:
        return ""
    try:
        return acc.queryText().getText(0, -1)
    except Exception:
        return ""


def walk(acc, path=(), depth=None):
    """acc and every object below it (to `depth` levels), each with its path of child indexes; a child that vanished
    is skipped."""
    yield acc, path
    if depth is not None and len(path) >= depth:
        return
    try:
        children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return
    for i, child in enumerate(children):
        if child is not None:
            yield from walk(child, path + (i,), depth)


def texts(window):
    return [o.name for o, _ in walk(window) if role(o) == "label" and o.name]


def ident(acc):
    """The object's path of object names as the toolkit gives it (", id ..."), or nothing."""
    try:
        found = acc.get_accessible_id()
        return ", id %s" % found if found else ""
    except Exception:
        return ""


def describe(acc, path=None):
    """The object's role, its place in its window's tree (`path`, child indexes from the window down), hint, name,
    place on the screen and the toolkit's id where there is one: enough to find it in the code."""
    parts = [role(acc) if path is None else "%s (child %s)" % (role(acc), "/".join(str(i) for i in path))]
    try:
        if acc.description:
            parts.append("hint \"%s\"" % acc.description)
    except Exception:
        pass
    if acc.name:
        parts.append("named \"%s\"" % acc.name)
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        parts.append("%dx%d at (%d, %d) on the screen" % (box.width, box.height, box.x, box.y))
    except Exception:
        pass
    return ", ".join(parts) + ident(acc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--prog", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--book-tool", required=True)
    walk_ = Walk(parser.parse_args())
    walk_.run()
    if walk_.failures:
        log("%d check(s) failed:" % len(walk_.failures))
        for f in walk_.failures:
            log("  " + f)
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
