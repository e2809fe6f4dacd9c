#!/usr/bin/python3
"""Reads the running porttool window as a screen reader does, through AT-SPI.

Finds the application, prints the tree of its window, checks the names, roles and descriptions
of the controls and the receive log's text, then ticks Прием, types a line into the character
line and presses its Send button, all through AT-SPI, and waits for the echo to arrive in the
log as text-changed:insert events of the log. Exits non-zero on the first thing that is wrong.
Usage: atspi_probe.py [--tree-only]
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT = 20


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def application(name):
    end = time.time() + TIMEOUT
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name and app.get_child_count() > 0:
                return app
        time.sleep(0.2)
    fail("no application %r on the accessibility bus" % name)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0):
    yield node, depth
    # A drop-down list's rows say nothing that matters here.
    if node.get_role() == Atspi.Role.LIST and depth > 2:
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def text_of(node):
    count = Atspi.Text.get_character_count(node)
    return Atspi.Text.get_text(node, 0, count)


def describe(node):
    line = "%s %r" % (node.get_role_name(), node.get_name())
    description = node.get_description()
    if description:
        line += " description=%r" % description
    if node.get_role() == Atspi.Role.TEXT:
        try:
            line += " text=%r caret=%d" % (text_of(node)[:60], Atspi.Text.get_caret_offset(node))
        except GLib.Error:
            pass
    for relation in node.get_relation_set():
        targets = [relation.get_target(k).get_name() for k in range(relation.get_n_targets())]
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            line += " labelled-by=%r" % targets
    return line


def find(nodes, role, name):
    found = [n for n in nodes if n.get_role() == role and n.get_name() == name]
    if not found:
        fail("no %s named %r" % (Atspi.Role(role).value_nick, name))
    return found


def main():
    app = application("porttool")
    nodes = []
    print("AT-SPI tree of the main window:")
    for node, depth in walk(app):
        nodes.append(node)
        print("  " * depth + describe(node))
    if "--tree-only" in sys.argv:
        return

    log = find(nodes, Atspi.Role.TEXT, "Receive log")[0]
    if not log.get_state_set().contains(Atspi.StateType.EDITABLE):
        fail("the receive log is not editable")
    if not log.get_state_set().contains(Atspi.StateType.MULTI_LINE):
        fail("the receive log is not multi-line")
    if text_of(log) != "\n":
        fail("the log at start-up reads %r" % text_of(log))

    for name in ("Символы", "Числа"):
        find(nodes, Atspi.Role.COMBO_BOX, name)
    sends = find(nodes, Atspi.Role.PUSH_BUTTON, "Send")
    descriptions = sorted(b.get_description() for b in sends)
    if descriptions != ["Sends the Символы line", "Sends the Числа line"]:
        fail("the Send buttons are described as %r" % descriptions)
    send_chars = [b for b in sends if "Символы" in b.get_description()][0]
    line = [n for n in children(find(nodes, Atspi.Role.COMBO_BOX, "Символы")[0])
            if n.get_role() == Atspi.Role.TEXT][0]
    receive = find(nodes, Atspi.Role.CHECK_BOX, "Прием")[0]

    inserted = []
    carets = []

    def on_event(event):
        if event.source.get_name() != "Receive log":
            return
        if event.type.startswith("object:text-changed:insert"):
            inserted.append((event.detail1, event.any_data))
        elif event.type.startswith("object:text-caret-moved"):
            carets.append(event.detail1)

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:text-changed:insert")
    listener.register("object:text-caret-moved")

    loop = GLib.MainLoop()

    def run_for(seconds, until=lambda: False):
        end = time.time() + seconds

        def tick():
            if until() or time.time() > end:
                loop.quit()
                return False
            return True

        GLib.timeout_add(50, tick)
        loop.run()

    run_for(1.0)  # the program learns that someone listens
    Atspi.Action.do_action(receive, 0)
    if not Atspi.EditableText.set_text_contents(line, "ATZ"):
        fail("the character line took no text")
    run_for(0.5)
    Atspi.Action.do_action(send_chars, 0)
    run_for(10, lambda: "A,T,Z," in "".join(text for _, text in inserted))

    print("events of the log: inserted %r, caret moved to %r" % (inserted, carets))
    if not inserted:
        fail("no text-changed:insert event came from the log")
    if "A,T,Z," not in "".join(text for _, text in inserted):
        fail("the inserted text is %r" % inserted)
    if inserted[0][0] != 0:
        fail("the first insertion is at %d, not at the start" % inserted[0][0])
    if not text_of(log).startswith("A,T,Z,"):
        fail("the log reads %r" % text_of(log))
    run_for(1, lambda: len(carets) > 0 and carets[-1] == 6)
    if not carets or carets[-1] != 6:
        fail("the caret was told at %r, not behind the echo" % carets)
    print("the log reads %r" % text_of(log))
    print("ok")


main()
