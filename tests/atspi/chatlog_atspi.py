#!/usr/bin/python3
"""The chat log through the desktop's accessibility bus, as a screen reader
reads it: Tervon under Xvfb in a private session (tools/atspi-session), fed
by a small fake gateway on loopback, and an AT-SPI client here that finds
the log, reads its text and listens for the lines it announces.

    chatlog_atspi.py TERVON_BINARY SESSION_MODULE_DIR

Prints the skip marker and exits 0 when a tool is missing.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import warnings

sys.path.insert(0, sys.argv[2])
import atspi_session  # noqa: E402

FLOOD_LINES = 30000
LIVE_LINES = 5
STAMP = re.compile(r'\[\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\] ')


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class FakeGateway:
    """One client on an ephemeral loopback port: takes the login record,
    answers with the user's name and a channel, then sends what it is given."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(('127.0.0.1', 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.logged_in = threading.Event()
        self.client = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(60)
        self.client, _ = self.server.accept()
        self.client.settimeout(60)
        received = b''
        while received.count(b'\r\n') < 2:
            chunk = self.client.recv(4096)
            if not chunk:
                return
            received += chunk
        self.send([b'2010 NAME reader', b'1007 CHANNEL "Lobby"'])
        self.logged_in.set()

    def send(self, lines):
        self.client.sendall(b''.join(line + b'\r\n' for line in lines))

    def close(self):
        for s in (self.client, self.server):
            if s:
                s.close()


def talk(name, text):
    return b'1005 TALK ' + name.encode() + b' 0010 "' + text.encode('latin-1') + b'"'


def main():
    tervon = sys.argv[1]
    try:
        session = atspi_session.Session(accessibility=True)
    except atspi_session.Unavailable as e:
        print(atspi_session.SKIP_MARKER, e)
        return 0

    program = None
    gateway = None
    with session:
        Atspi = atspi_session.atspi(session.env)
        from gi.repository import GLib
        context = GLib.MainContext.default()
        # The loop wakes at least this often, so waits see the gateway's progress.
        GLib.timeout_add(20, lambda: True)

        def wait_until(condition, seconds, what):
            deadline = time.monotonic() + seconds
            while not condition():
                if time.monotonic() > deadline:
                    raise Failure('timed out waiting for ' + what)
                context.iteration(True)

        inserts = []   # (offset, text) of the log's insertions
        log = {}

        def on_insert(event):
            if log and event.source == log['acc']:
                inserts.append((event.detail1, event.any_data))

        listener = Atspi.EventListener.new(on_insert)
        listener.register('object:text-changed:insert')

        try:
            gateway = FakeGateway()
            folder = os.path.join(session.scratch, 'program')
            os.makedirs(folder)
            shutil.copy(tervon, folder)
            with open(os.path.join(folder, 'tervon.ini'), 'w', newline='') as f:
                f.write(f'[Setup]\r\nUsername=reader\r\nServer=127.0.0.1:{gateway.port}\r\n'
                        'Password=pw\r\nAuto Connect=-1\r\n')
            env = dict(session.env, QT_QPA_PLATFORM='xcb', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1')
            # In the AddressSanitizer build: libxkbcommon hands strndup a keymap
            # buffer without a NUL, which strict string checks stop the program on.
            if 'ASAN_OPTIONS' in env:
                env['ASAN_OPTIONS'] = env['ASAN_OPTIONS'].replace('strict_string_checks=1', 'strict_string_checks=0')
            program = subprocess.Popen([os.path.join(folder, 'tervon')], cwd=folder, env=env,
                                       stdin=subprocess.DEVNULL)

            # The program on the bus, and its chat log in its tree.
            def find_log():
                desktop = Atspi.get_desktop(0)
                for i in range(desktop.get_child_count()):
                    app = desktop.get_child_at_index(i)
                    if app and app.get_process_id() == program.pid:
                        found = search(app)
                        if found:
                            log['acc'] = found
                            return True
                return False

            def search(node, depth=0):
                if node.get_role() == Atspi.Role.TEXT and node.get_name() == 'Chat log':
                    return node
                for i in range(node.get_child_count() if depth < 8 else 0):
                    child = node.get_child_at_index(i)
                    found = child and search(child, depth + 1)
                    if found:
                        return found
                return None

            wait_until(lambda: program.poll() is not None or find_log(), 60, 'the chat log on the bus')
            check(program.poll() is None, f'tervon ended early ({program.returncode})')
            acc = log['acc']
            states = acc.get_state_set()
            check(not states.contains(Atspi.StateType.EDITABLE), 'the log reads as editable')
            check(states.contains(Atspi.StateType.MULTI_LINE), 'the log reads as one line')

            def text():
                return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))

            gateway.logged_in.wait(60)
            check(gateway.logged_in.is_set(), 'tervon did not log in')
            wait_until(lambda: 'Lobby' in text(), 30, 'the channel line')
            before = text()
            start = len(before)

            # A flood, as a busy channel sends it: every line arrives, in few announcements.
            flood = [talk(f'user{i % 37}', f'message {i} caf\xe9' if i % 101 == 0 else f'message {i}')
                     for i in range(FLOOD_LINES)]
            gateway.send(flood)

            def heard_lines():
                return sum(t.count('\n') for offset, t in inserts if offset >= start)

            wait_until(lambda: heard_lines() >= FLOOD_LINES, 180, 'the announcements of the flood')
            flood_events = len([1 for offset, _ in inserts if offset >= start])
            check(flood_events < FLOOD_LINES / 10, f'{flood_events} announcements for {FLOOD_LINES} lines')

            # Each announcement starts where the text ended, and together they
            # are the whole new text, which the reader reads back line by line.
            after = text()
            check(after.startswith(before), 'the earlier text changed')
            heard = ''
            for offset, inserted in inserts:
                if offset < start:
                    continue
                check(offset == start + len(heard), f'announcement at {offset}, expected {start + len(heard)}')
                heard += inserted
            check(heard == after[start:], 'the announcements differ from the text')
            lines = after[start:].split('\n')
            check(lines[-1] == '' and len(lines) == FLOOD_LINES + 1, f'{len(lines) - 1} lines read')
            for i, line in enumerate(lines[:-1]):
                expected = f'<user{i % 37}> message {i}' + (' caf\xe9' if i % 101 == 0 else '')
                check(STAMP.match(line) and line[20:] == expected, f'line {i} reads {line!r}')

            # The log still answers at once: lines by offset, the caret, a selection.
            timings = []
            for i in (0, FLOOD_LINES // 2, FLOOD_LINES - 1):
                offset = start + sum(len(l) + 1 for l in lines[:i]) + 3
                began = time.monotonic()
                # Qt answers the older call, which screen readers fall back on.
                with warnings.catch_warnings():
                    warnings.simplefilter('ignore', DeprecationWarning)
                    got = Atspi.Text.get_text_at_offset(acc, offset, Atspi.TextBoundaryType.LINE_START)
                timings.append(time.monotonic() - began)
                check(got.content == lines[i] + '\n', f'line at {offset}: {got.content!r}')
                check(got.start_offset == offset - 3, f'line at {offset} starts at {got.start_offset}')
            check(Atspi.Text.get_caret_offset(acc) == len(after), 'the caret is not at the end')
            Atspi.Text.set_selection(acc, 0, start + 20, start + 27)
            selected = Atspi.Text.get_selection(acc, 0)
            check((selected.start_offset, selected.end_offset) == (start + 20, start + 27), 'selection not taken')
            check(after[start + 20:start + 27] == '<user0>', 'selection text')
            check(max(timings) < 5, f'line queries took {timings}')

            # Lines one by one: each is heard as it arrives, alone.
            for k in range(LIVE_LINES):
                count = len(inserts)
                offset = Atspi.Text.get_character_count(acc)
                gateway.send([talk('carol', f'live {k}')])
                wait_until(lambda: len(inserts) > count, 30, f'live line {k}')
                got_offset, got_text = inserts[count]
                check(got_offset == offset and STAMP.match(got_text) and got_text[20:] == f'<carol> live {k}\n',
                      f'live line {k} heard as {got_offset} {got_text!r}')
            print(f'{FLOOD_LINES} flood lines in {flood_events} announcements, read back; '
                  f'line queries in {max(timings) * 1000:.0f} ms at most; {LIVE_LINES} live lines heard')
            return 0
        except Failure as e:
            print('FAIL:', e)
            return 1
        finally:
            listener.deregister('object:text-changed:insert')
            if program and program.poll() is None:
                program.terminate()
                try:
                    program.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
            if gateway:
                gateway.close()


if __name__ == '__main__':
    sys.exit(main())
