"""Per-command fault injection, kept in the state under "faults".

A fault is {"tool", "match", "status", "stdout", "stderr", "times", "delay"}. It applies to a run of
`tool` whose arguments begin with `match`. The run first sleeps `delay` seconds; then, when `status`
is a number, it prints the two texts and exits with that status without doing anything else, and
when `status` is null it goes on and does its real work. `times` counts the runs it still applies to
(null: every run); a fault that reaches 0 is dropped.
"""

from . import state


def make(tool, match, status=1, stdout="", stderr="", times=None, delay=0.0):
    return {"tool": tool, "match": list(match), "status": status, "stdout": stdout,
            "stderr": stderr, "times": times, "delay": delay}


def take(tool, arguments):
    """The first fault that applies to this run, used up by one; None when the run goes ahead."""
    with state.locked() as current:
        for index, fault in enumerate(current["faults"]):
            match = fault["match"]
            if fault["tool"] != tool or arguments[:len(match)] != match:
                continue
            if fault["times"] is not None:
                fault["times"] -= 1
                if fault["times"] <= 0:
                    del current["faults"][index]
            return fault
    return None
