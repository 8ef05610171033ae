#!/usr/bin/env python3
"""Checks every quoted #include of core/ and app/ against the table of layers.

usage: check_includes.py [--root DIR] [--table FILE]

The table (tests/include_layers.txt) has one row per layer, naming the layers right below it:

    core/json: core/base
    core/worker: core/service_types

A row names a folder (core/json rules core/json/...) or a module of a folder's top level
(core/service rules core/service.hpp and core/service.cpp, not core/service_types.hpp). A file
is ruled by the longest row that names it. It may include the files of its own row, those its
row lists and, when a listed entry is a row itself, whatever that row may include in turn: a
layer sees every layer below it. Rows that reach themselves that way are a cycle, which the
table may not hold. A folder below with a row of its own is a layer of its own, reached only
through the lists. Every .cpp, .hpp and .h under core/ and app/ must have a row, so a new
folder cannot slip in unruled. Angle-bracket includes are not looked at. A quoted include must
name a file of the tree or a header generated at build time from a template beside its place
(core/build_settings.hpp from core/build_settings.hpp.in): a generated header is ruled by its
path like any other file, and its template is checked like the header it becomes. A row, or an
entry of a list, that names nothing in the tree is an error too, so the table cannot go stale.

Prints every offence as "file:line: ..." with the include and the rule, and exits 1 if there
was any; exits 0 and prints nothing when every include keeps to its layer.
"""
import argparse
import os
import re
import sys

SCANNED = ('core', 'app')
SUFFIXES = ('.cpp', '.hpp', '.h', '.hpp.in', '.h.in')
TEMPLATE = '.in'
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Row:
    def __init__(self, name, allowed, line):
        self.name = name
        self.allowed = allowed
        self.line = line


def covers(prefix, path):
    """Whether the row or list entry `prefix` names `path`: the folder and what is below it,
    or the module's files."""
    return path == prefix or path.startswith(prefix + '/') or path.startswith(prefix + '.')


def read_table(table_path, label):
    """The rows by name, and the table's own faults (named by `label`)."""
    rows = {}
    faults = []
    with open(table_path, encoding='utf-8') as f:
        for number, text in enumerate(f, start=1):
            text = text.split('#', 1)[0].strip()
            if not text:
                continue
            where = f'{label}:{number}'
            name, colon, rest = text.partition(':')
            name = name.strip().rstrip('/')
            if not colon or not name or ' ' in name:
                faults.append(f'{where}: not a row ("<folder>: <folder> ..."): {text}')
                continue
            if name in rows:
                faults.append(f'{where}: {name} has a row already (line {rows[name].line})')
                continue
            allowed = [entry.rstrip('/') for entry in rest.split()]
            rows[name] = Row(name, allowed, number)
    return rows, faults


def reachable(rows, faults, label):
    """Each row's entries with those of the rows they name, in turn; a cycle is a fault."""
    done = {}

    def visit(name, trail):
        if name in done:
            return done[name]
        if name in trail:
            cycle = trail[trail.index(name):] + [name]
            faults.append(f'{label}:{rows[name].line}: the rows {" -> ".join(cycle)} form a '
                          'cycle; layers only point down')
            return set()
        entries = set(rows[name].allowed)
        # Bounded: each row is entered once per trail and the trail never repeats a row.
        for entry in rows[name].allowed:
            if entry in rows and entry != name:
                entries |= visit(entry, trail + [name])
        done[name] = entries
        return entries

    for name in sorted(rows, key=lambda n: rows[n].line):
        visit(name, [])
    return done


def ruling_row(rows, path):
    best = None
    for row in rows.values():
        if covers(row.name, path) and (best is None or len(row.name) > len(best.name)):
            best = row
    return best


def source_files(root):
    """Every checked file under the scanned folders, as a path from the root, sorted."""
    found = []
    for top in SCANNED:
        # Bounded by the tree; links to folders are not followed.
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.') and d != 'node_modules')
            for name in files:
                if name.endswith(SUFFIXES):
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(p.replace(os.sep, '/') for p in found)


def includes(root, path):
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        for number, text in enumerate(f, start=1):
            match = INCLUDE.match(text)
            if match:
                yield number, match.group(1)


def ruled_path(path):
    """A template is ruled as the header it becomes."""
    return path[:-len(TEMPLATE)] if path.endswith(TEMPLATE) else path


def shown(root, path):
    """The table's name in messages: from the root when it lies inside it."""
    relative = os.path.relpath(os.path.abspath(path), os.path.abspath(root))
    return path if relative.startswith('..') else relative.replace(os.sep, '/')


def check(root, table_path):
    """Every offence of the tree against the table, in file order."""
    label = shown(root, table_path)
    rows, faults = read_table(table_path, label)
    allowed = reachable(rows, faults, label)
    files = source_files(root)
    known = {ruled_path(p) for p in files}

    def names_something(prefix):
        return any(covers(prefix, p) for p in known) or os.path.isdir(os.path.join(root, prefix))

    for row in sorted(rows.values(), key=lambda r: r.line):
        where = f'{label}:{row.line}'
        if not names_something(row.name):
            faults.append(f'{where}: row {row.name} names nothing in the tree')
        for entry in row.allowed:
            if not names_something(entry):
                faults.append(f'{where}: {row.name} allows {entry}, which names nothing in the '
                              'tree')

    for path in files:
        row = ruling_row(rows, ruled_path(path))
        if row is None:
            faults.append(f'{path}:1: no row of {label} rules this file; give its folder one')
            continue
        for number, target in includes(root, path):
            where = f'{path}:{number}: #include "{target}"'
            if target not in known and not os.path.isfile(os.path.join(root, target)):
                faults.append(f'{where} names no file of the tree (includes are paths from the '
                              'repository root)')
                continue
            if ruling_row(rows, target) is row:
                continue
            if any(covers(entry, target) for entry in allowed.get(row.name, ())):
                continue
            rule = ' '.join(row.allowed) + ' and below' if row.allowed else 'nothing'
            faults.append(f'{where} breaks the layers: {row.name} may include {rule} '
                          f'({label}:{row.line})')
    return faults


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--table', default=None)
    args = parser.parse_args(argv)
    table = args.table or os.path.join(args.root, 'tests', 'include_layers.txt')
    faults = check(args.root, table)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
