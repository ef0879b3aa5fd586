#!/usr/bin/env python3
"""Reads one JSON text from standard input, strictly (UTF-8, no trailing data), and prints one
line per member, in the order the text holds them:

  PATH <TAB> KIND <TAB> VALUE

PATH is the names from the top joined with "/" ("" for the top itself) and VALUE the value: a
string's text, a number as written, an object's names joined with LF; both as the hexadecimal of
their UTF-8, so that names and values may hold any character.  KIND is "object", "array",
"string", "number", "true", "false" or "null".  Exits 1 when the text is not JSON.
"""

import json
import sys


def hexed(text):
    return text.encode("utf-8", "surrogatepass").hex()


def emit(path, value):
    if isinstance(value, dict):
        print("%s\tobject\t%s" % (hexed(path), hexed("\n".join(value.keys()))))
        for name, member in value.items():
            emit(path + "/" + name if path else name, member)
    elif isinstance(value, list):
        print("%s\tarray\t%s" % (hexed(path), hexed(str(len(value)))))
        for index, member in enumerate(value):
            emit(path + "/" + str(index) if path else str(index), member)
    elif isinstance(value, str):
        print("%s\tstring\t%s" % (hexed(path), hexed(value)))
    elif value is True or value is False:
        print("%s\t%s\t" % (hexed(path), "true" if value else "false"))
    elif value is None:
        print("%s\tnull\t" % hexed(path))
    else:
        print("%s\tnumber\t%s" % (hexed(path), hexed(repr(value))))


def main():
    try:
        text = sys.stdin.buffer.read().decode("utf-8")
        value = json.loads(text)  # objects keep the order of the text
    except (UnicodeDecodeError, ValueError) as error:
        print(error, file=sys.stderr)
        sys.exit(1)
    emit("", value)


if __name__ == "__main__":
    main()
