#!/usr/bin/python3
"""A bare web view that loads one URL and prints, one per line, what the
engine reports: "finished URI", "tls-error URI FLAGS" or "failed URI ERROR".
It shows that the world gives the engine what the client will rely on:
names that resolve, trust in the test authority, and a display."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    url = sys.argv[1]
    win = Gtk.Window(title="webview probe")
    win.set_default_size(800, 600)
    view = WebKit2.WebView()
    win.add(view)

    def changed(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            say("finished", v.get_uri())

    def failed(v, event, uri, error):
        say("failed", uri, error.message)
        return False

    def tls(v, uri, cert, flags):
        say("tls-error", uri, int(flags))
        return False

    view.connect("load-changed", changed)
    view.connect("load-failed", failed)
    view.connect("load-failed-with-tls-errors", tls)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    view.load_uri(url)
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
