"""The value-list operations of values_bench.cpp written the plain Python way, on the same text.

values_bench runs it with the path of a file holding the CR-separated values; it prints one line
per operation, its name and the best of several runs in seconds.  By hand:
    python3 bench/values_bench.py FILE
"""
import re
import sys
import time

NUMBER = re.compile(r"\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")


def number_of(value):
    # The leading number of the text, 0 when it does not begin with one ("12abc" is 12).
    match = NUMBER.match(value)
    return float(match.group(1)) if match else 0.0


def split(text):
    return [value for value in text.split("\r") if value]


def numeric_sort(values, ascending):
    return "\r".join(sorted(values, key=number_of, reverse=not ascending))


def text_sort(values):
    return "\r".join(sorted(values))


def unique_ignoring_case(values):
    seen = set()
    kept = []
    for value in values:
        key = value.lower()
        if key not in seen:
            seen.add(key)
            kept.append(value)
    return "\r".join(kept)


def best(work, runs=5):
    fastest = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def main():
    with open(sys.argv[1], newline="", encoding="utf-8") as source:
        text = source.read()
    values = split(text)
    print("split", best(lambda: split(text)))
    print("numeric_sort_ascending", best(lambda: numeric_sort(values, True)))
    print("numeric_sort_descending", best(lambda: numeric_sort(values, False)))
    print("text_sort", best(lambda: text_sort(values)))
    print("unique_ignoring_case", best(lambda: unique_ignoring_case(values)))


if __name__ == "__main__":
    main()
