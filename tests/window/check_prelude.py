import json, re, sys

r = json.load(open(sys.argv[1]))
args = sys.argv[2:]
if "hookError" in r:
    print("page script failed:", r["hookError"])
    sys.exit(1)
problems = []


def check(name, ok, value=None):
    if not ok:
        problems.append(f"{name}: {json.dumps(value if value is not None else r.get(name))}")


def finish():
    for p in problems:
        print("page check failed:", p)
    sys.exit(1 if problems else 0)
