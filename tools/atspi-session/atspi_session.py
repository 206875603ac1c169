#!/usr/bin/python3
"""What a desktop session gives a screen reader, on a machine with no display
and no D-Bus: an X server (Xvfb), a private session bus that can start only
the accessibility bus (so no keyring can be started, prompt or hang), and that
bus started before any program, as a desktop session does.

As a module: Session, for a test that runs a program and an AT-SPI client of
its own inside. As a program, for the benchmark:

    atspi_session.py [--no-accessibility] [--listen] -- COMMAND...
    atspi_session.py --check

runs COMMAND inside such a session (with --no-accessibility: on the X server
only, with no session bus) and exits with its code. With --listen, a client
in this process listens for the text insertions of every program, as a
screen reader does, and prints "RESULT atspi_insert_events=N atspi_inserted_chars=M"
once the command has ended.

--check prints what is missing and exits 3, or exits 0 when nothing is.
Everything it starts, and whatever those leave behind, it ends by PID.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP_MARKER = 'tervon-atspi-skip:'
A11Y_SERVICE = '/usr/share/dbus-1/services/org.a11y.Bus.service'
PR_SET_CHILD_SUBREAPER = 36


class Unavailable(Exception):
    """A tool that the session needs is not installed."""


def missing_tools(accessibility=True):
    """What is missing for a session, as Debian packages name it; [] if nothing."""
    missing = []
    if not shutil.which('Xvfb'):
        missing.append('Xvfb (xvfb)')
    if accessibility:
        if not shutil.which('dbus-daemon') or not shutil.which('dbus-send'):
            missing.append('dbus-daemon (dbus-daemon, dbus-bin)')
        if not os.path.exists(A11Y_SERVICE):
            missing.append('the accessibility bus (at-spi2-core)')
        try:
            import gi
            gi.require_version('Atspi', '2.0')
        except (ImportError, ValueError):
            missing.append('the AT-SPI client library (python3-gi, gir1.2-atspi-2.0)')
    return missing


def _children_of(pid):
    """The PIDs whose parent is `pid`."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rindex(')') + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


class Session:
    """An X server and, with `accessibility`, a private session bus with the
    accessibility bus running. `env` is the environment for what runs inside."""

    def __init__(self, accessibility=True):
        missing = missing_tools(accessibility)
        if missing:
            raise Unavailable(', '.join(missing) + ' not installed')
        self.accessibility = accessibility
        self.scratch = tempfile.mkdtemp(prefix='tervon-atspi-')
        self.env = {}
        self._started = []
        # Daemons that the bus starts, and what they start, become our
        # children once their parents are gone: we can wait for them and
        # end any that stays, by its PID.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def start(self):
        home = os.path.join(self.scratch, 'home')
        runtime = os.path.join(self.scratch, 'runtime')
        for folder in (home, runtime):
            os.makedirs(folder)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS',
                            'SESSION_MANAGER', 'GNOME_KEYRING_CONTROL', 'XDG_CURRENT_DESKTOP',
                            'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'QT_QPA_PLATFORM')}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, 'config'),
                   XDG_DATA_HOME=os.path.join(home, 'data'), XDG_CACHE_HOME=os.path.join(home, 'cache'))

        # -noreset: the accessibility bus's address stays on the root window
        # when a client disconnects.
        read_end, write_end = os.pipe()
        self._spawn(['Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp', '-noreset',
                     '-screen', '0', '1280x1024x24'], env, pass_fds=(write_end,))
        os.close(write_end)
        display = self._read_line(read_end, 'Xvfb did not start')
        env['DISPLAY'] = ':' + display

        if not self.accessibility:
            # No bus at all: nothing can be asked, and nothing waits.
            env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(self.scratch, 'no-bus')
            self.env = env
            return env

        services = os.path.join(self.scratch, 'services')
        os.makedirs(services)
        shutil.copy(A11Y_SERVICE, services)
        config = os.path.join(self.scratch, 'session.conf')
        with open(config, 'w') as f:
            f.write(f'''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.scratch}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
''')
        read_end, write_end = os.pipe()
        self._spawn(['dbus-daemon', '--nofork', f'--print-address={write_end}', f'--config-file={config}'],
                    env, pass_fds=(write_end,), quiet=True)
        os.close(write_end)
        env['DBUS_SESSION_BUS_ADDRESS'] = self._read_line(read_end, 'the session bus did not start')

        # Asking for its address starts the accessibility bus.
        reply = subprocess.run(['dbus-send', '--session', '--print-reply', '--reply-timeout=20000',
                                '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'],
                               env=env, capture_output=True, text=True, timeout=30)
        if reply.returncode != 0 or 'unix:' not in reply.stdout:
            raise RuntimeError('the accessibility bus did not start: ' + reply.stderr.strip())
        self.env = env
        return env

    def close(self):
        """Ends what it started, then whatever those left, each by its PID."""
        for process in reversed(self._started):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self._started):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # The accessibility bus's launcher, its bus and its registry end with
        # the session bus; give them a moment, then end any that stays.
        deadline = time.monotonic() + 5
        while True:
            self._reap()
            left = _children_of(os.getpid())
            if not left:
                break
            if time.monotonic() > deadline:
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL if time.monotonic() > deadline + 2 else signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                if time.monotonic() > deadline + 5:
                    break
            time.sleep(0.05)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _spawn(self, command, env, pass_fds=(), quiet=False):
        process = subprocess.Popen(command, env=env, pass_fds=pass_fds, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL if quiet else None,
                                   stderr=subprocess.DEVNULL)
        self._started.append(process)
        return process

    @staticmethod
    def _read_line(fd, failure):
        data = b''
        with os.fdopen(fd, 'rb') as pipe:
            while not data.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError(failure)
                data += chunk
        return data.decode().strip()

    @staticmethod
    def _reap():
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def atspi(env):
    """The AT-SPI client library, connected to `env`'s session."""
    os.environ.update(env)
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi
    Atspi.init()
    return Atspi


def main(argv):
    listen = '--listen' in argv
    accessibility = '--no-accessibility' not in argv
    if argv == ['--check']:
        missing = missing_tools()
        if missing:
            print(', '.join(missing) + ' not installed')
            return 3
        return 0
    if '--' not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[argv.index('--') + 1:]
    try:
        session = Session(accessibility=accessibility)
    except Unavailable as e:
        print(SKIP_MARKER, e, file=sys.stderr)
        return 3
    with session:
        if not (listen and accessibility):
            return subprocess.run(command, env=session.env).returncode

        Atspi = atspi(session.env)
        from gi.repository import GLib
        counts = {'events': 0, 'chars': 0}

        def on_insert(event):
            counts['events'] += 1
            counts['chars'] += event.detail2

        listener = Atspi.EventListener.new(on_insert)
        listener.register('object:text-changed:insert')
        child = subprocess.Popen(command, env=session.env)
        loop = GLib.MainLoop()
        ended = {}

        def on_exit(_pid, status):
            ended['code'] = os.waitstatus_to_exitcode(status)
            loop.quit()

        # GLib reaps the command and hands over its status.
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, on_exit)
        loop.run()
        # What was on its way before the command ended.
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        listener.deregister('object:text-changed:insert')
        print(f"RESULT atspi_insert_events={counts['events']} atspi_inserted_chars={counts['chars']}", flush=True)
        return ended['code']


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
