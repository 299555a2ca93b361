"""What the start-up and memory benchmarks share: a process and the processes it started (WebKit's
web and network processes), their memory, and waiting on and stopping a measured program."""
import os, signal, subprocess, time


def tree(root):
    """root and every process below it."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except OSError:
            pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_kb(root, path, field, parts=None):
    """The sum of `field` (kB) in /proc/PID/`path` over the tree ("smaps_rollup", "Pss:" or
    "status", "VmRSS:"); `parts` collects it per process name."""
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/{path}") as f:
                for line in f:
                    if line.startswith(field):
                        kb = int(line.split()[1])
                        total += kb
                        if parts is not None:
                            name = name_of(pid)
                            parts[name] = parts.get(name, 0) + kb
        except OSError:
            pass
    return total


def wait_for(check, limit=60):
    """check()'s first answer that is neither None nor False, asked every 5 ms."""
    end = time.time() + limit
    while time.time() < end:
        value = check()
        if value is not None and value is not False:
            return value
        time.sleep(0.005)
    raise RuntimeError("timed out")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
