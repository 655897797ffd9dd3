#!/usr/bin/python3
# The yardstick of bench_text: BeautifulSoup's text of a page, timed without the start of the
# interpreter. Prints the seconds of each run, one a line.
#
#   /usr/bin/python3 bs4_text.py PAGE [html.parser|lxml] [runs]
import sys
import time

from bs4 import BeautifulSoup


def main():
    path = sys.argv[1]
    parser = sys.argv[2] if len(sys.argv) > 2 else "html.parser"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open(path, "rb") as f:
        html = f.read().decode("utf-8", errors="replace")
    for _ in range(runs):
        t0 = time.perf_counter()
        text = BeautifulSoup(html, parser).get_text("\n")
        elapsed = time.perf_counter() - t0
        print(f"{elapsed:.6f} {len(text)}", flush=True)


if __name__ == "__main__":
    main()
