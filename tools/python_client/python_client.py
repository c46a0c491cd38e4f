#!/usr/bin/env python3
"""A scriptable game client for the launcher's tests, written against the
client protocol alone (os FIFOs and struct).

The launcher starts it with "... launcher <pid in hex> ...". It opens the
launcher's pipes (/tmp/VT2LauncherConnection_<PID>_o, then _i), sends a hello
(type 0, version 4, protocol 4) and then:
  - logs every frame it receives to $HOME/client/frames.log, one line
    "<type> <version> <payload hex>";
  - answers QueryDataSizes (20) with DataSizes (21) and the sizes last set;
  - ends with status 0 on CloseRequest (11), after the commands given to
    on-close;
  - runs the commands written to the FIFO $HOME/client/commands, one a line,
    and appends each to $HOME/client/done.log once it has run:
      send <type> [<payload hex>]   a message of that type, version 1
      position <x> <y> [<data hex>] WindowPosition (26) with that position data
      sizes <cache> <user>          the sizes the next answer to 20 reports
      on-close <command>            runs <command> when asked to close
      helper <seconds>              starts `sleep <seconds>` holding the
                                    client's end of "_i" (as a crash reporter
                                    the game started might), its pid in
                                    $HOME/client/helper.pid
      exit <status>                 ends at once
      script <path> <times>         the commands of the file at <path>, one a
                                    line, run <times> times over (a burst)
$HOME/client/ready appears once the hello is sent, holding the client's pid.

With $VT_CLIENT_HOLD set (seconds) it opens no pipe at all: it writes its pid
to $HOME/client/held and becomes `sleep`, keeping only what it inherited (a
client that never answers the launcher).
"""
import os
import struct
import subprocess
import sys
import threading

home = os.environ.get("HOME", ".")
folder = os.path.join(home, "client")
os.makedirs(folder, exist_ok=True)
log_lock = threading.Lock()
write_lock = threading.Lock()
sizes = [0, 0]
on_close = []


def launcher_pid():
    args = sys.argv[1:]
    for i, a in enumerate(args[:-1]):
        if a == "launcher":
            return args[i + 1]
    sys.exit(3)


def log(line):
    with log_lock, open(os.path.join(folder, "frames.log"), "a") as f:
        f.write(line + "\n")


base = "/tmp/VT2LauncherConnection_" + launcher_pid()
if os.environ.get("VT_CLIENT_HOLD"):
    with open(os.path.join(folder, "held.new"), "w") as f:
        f.write("%d\n" % os.getpid())
    os.replace(os.path.join(folder, "held.new"), os.path.join(folder, "held"))
    os.execv("/bin/sleep", ["sleep", os.environ["VT_CLIENT_HOLD"]])
incoming = os.open(base + "_o", os.O_RDONLY)
outgoing = os.open(base + "_i", os.O_WRONLY)


def send(kind, payload=b""):
    body = struct.pack(">HH", kind, 1 if kind else 4) + payload
    with write_lock:
        os.write(outgoing, struct.pack("=H", len(body)) + body)


def read_exact(n):
    data = b""
    while len(data) < n:
        part = os.read(incoming, n - len(data))
        if not part:
            os._exit(4)  # the launcher closed the link
        data += part
    return data


def reader():
    while True:
        (length,) = struct.unpack("=H", read_exact(2))
        body = read_exact(length)
        kind, version = struct.unpack(">HH", body[:4])
        log("%d %d %s" % (kind, version, body[4:].hex()))
        if kind == 20:
            send(21, struct.pack(">QQ", sizes[0], sizes[1]))
        elif kind == 11:
            for words in on_close:
                run(words)
            os._exit(0)


command_fifo = os.path.join(folder, "commands")


def run(words):
    if words[0] == "send":
        send(int(words[1]), bytes.fromhex(words[2]) if len(words) > 2 else b"")
    elif words[0] == "position":
        data = bytes.fromhex(words[3]) if len(words) > 3 else b""
        send(26, struct.pack(">hhH", int(words[1]), int(words[2]), len(data)) + data)
    elif words[0] == "sizes":
        sizes[0], sizes[1] = int(words[1]), int(words[2])
    elif words[0] == "on-close":
        on_close.append(words[1:])
    elif words[0] == "helper":
        child = subprocess.Popen(["sleep", words[1]], pass_fds=(outgoing,), stdin=subprocess.DEVNULL)
        with open(os.path.join(folder, "helper.pid.new"), "w") as f:
            f.write("%d\n" % child.pid)
        os.replace(os.path.join(folder, "helper.pid.new"), os.path.join(folder, "helper.pid"))
    elif words[0] == "exit":
        os._exit(int(words[1]))
    elif words[0] == "script":
        with open(words[1]) as f:
            lines = [line.split() for line in f if line.split()]
        for _ in range(int(words[2])):
            for line in lines:
                run(line)


def commands():
    # Open for writing too, so the FIFO never reaches end of file between two
    # writers: a reader that saw the end and closed would drop the lines a
    # next writer had put in meanwhile (the kernel frees a FIFO's buffer with
    # its last reader).
    with os.fdopen(os.open(command_fifo, os.O_RDWR), "r") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            run(words)
            with log_lock, open(os.path.join(folder, "done.log"), "a") as done:
                done.write(line)


if not os.path.exists(command_fifo):
    os.mkfifo(command_fifo, 0o600)
send(0, struct.pack(">H", 4))
threading.Thread(target=reader, daemon=True).start()
threading.Thread(target=commands, daemon=True).start()
with open(os.path.join(folder, "ready.new"), "w") as f:
    f.write("%d\n" % os.getpid())
os.replace(os.path.join(folder, "ready.new"), os.path.join(folder, "ready"))
threading.Event().wait()
