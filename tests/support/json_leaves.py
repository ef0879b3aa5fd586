#!/usr/bin/env python3
"""Reads one JSON text from standard input, strictly (UTF-8, no trailing data), and prints one
line per member, in the order the text holds them:

  PATH <TAB> KIND <TAB> HEX

PATH is the names from the top joined with "/" ("" for the top itself), KIND is "object",
"array", "string", "number", "true", "false" or "null", and HEX is the UTF-8 of the value in
hexadecimal: a string's text, a number as written, an object's names joined with LF.  Exits 1
when the text is not JSON.
"""

import json
import sys


def emit(path, value):
    if isinstance(value, dict):
        print("%s\tobject\t%s" % (path, "\n".join(value.keys()).encode("utf-8").hex()))
        for name, member in value.items():
            emit(path + "/" + name if path else name, member)
    elif isinstance(value, list):
        print("%s\tarray\t%s" % (path, str(len(value)).encode().hex()))
        for index, member in enumerate(value):
            emit(path + "/" + str(index) if path else str(index), member)
    elif isinstance(value, str):
        print("%s\tstring\t%s" % (path, value.encode("utf-8", "surrogatepass").hex()))
    elif value is True or value is False:
        print("%s\t%s\t" % (path, "true" if value else "false"))
    elif value is None:
        print("%s\tnull\t" % path)
    else:
        print("%s\tnumber\t%s" % (path, repr(value).encode().hex()))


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
