#!/usr/bin/python3
"""Stand-in default browser: appends the arguments it was started with, as
one JSON list per start, to the file named by its first argument."""
import fcntl
import json
import sys


def main():
    log, args = sys.argv[1], sys.argv[2:]
    with open(log, "ab") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        # surrogateescape keeps bytes that are not UTF-8 recoverable.
        f.write((json.dumps(args) + "\n").encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
