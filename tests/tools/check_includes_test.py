#!/usr/bin/env python3
"""Runs tools/check_includes.py on small trees made here and compares what it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                       'check_includes.py')

# Shared by every case: three layers and a generated header.
TABLE = '''# layers
core/base:
core/gen:
core/json: core/base core/gen  # the generated constants sit at the bottom
core/config: core/json
'''
FILES = {
    'core/base/result.hpp': '#pragma once\n#include <vector>\n',
    'core/gen.hpp.in': '#pragma once\n',
    'core/json/value.hpp': '#pragma once\n#include "core/base/result.hpp"\n',
    'core/config/station.cpp': ('#include "core/config/station.hpp"\n'
                                '#include "core/gen.hpp"\n'
                                '// #include "core/nowhere.hpp" is a comment\n'
                                '#  include "core/base/result.hpp"\n'),
    'core/config/station.hpp': '#include "core/json/value.hpp"\n',
}

# name, rows added to the table, files added or replaced, the lines it must print (each
# fragment starts one line, in order; nothing else may be printed).
CASES = [
    ('a tree that keeps to its layers', '', {}, []),
    ('an include that runs upwards', '', {
        'core/base/result.hpp': '#pragma once\n#include "core/json/value.hpp"\n',
    }, ['core/base/result.hpp:2: #include "core/json/value.hpp" breaks the layers: core/base '
        'may include nothing (table.txt:2)']),
    ('a module row does not rule a longer name', 'core/svc: core/base\n', {
        'core/svc.hpp': '#include "core/svc_types.hpp"\n',
        'core/svc_types.hpp': '#include "core/base/result.hpp"\n',
    }, ['core/svc.hpp:1: #include "core/svc_types.hpp" breaks the layers: core/svc may include '
        'core/base and below (table.txt:6)', 'core/svc_types.hpp:1: no row of table.txt']),
    ('a folder with its own row is not part of the one above', 'core/config/net: core/config\n', {
        'core/config/net/address.hpp': '#include "core/config/station.hpp"\n',
        'core/config/load.cpp': '#include "core/config/net/address.hpp"\n',
    }, ['core/config/load.cpp:1: #include "core/config/net/address.hpp" breaks the layers']),
    ('a file without a row', '', {
        'core/extra/thing.hpp': '#include "core/base/result.hpp"\n',
    }, ['core/extra/thing.hpp:1: no row of table.txt rules this file']),
    ('an include that names no file of the tree', '', {
        'core/json/value.hpp': '#include "result.hpp"\n',
    }, ['core/json/value.hpp:1: #include "result.hpp" names no file of the tree']),
    ('rows that form a cycle', 'core/a: core/b\ncore/b: core/a\n', {
        'core/a.hpp': '', 'core/b.hpp': '',
    }, ['table.txt:6: the rows core/a -> core/b -> core/a form a cycle']),
    ('a row and an entry that name nothing', 'core/gone: core/base core/lost\n', {},
     ['table.txt:6: row core/gone names nothing in the tree',
      'table.txt:6: core/gone allows core/lost, which names nothing in the tree']),
]


def run_checker(table, files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(text)
        with open(os.path.join(root, 'table.txt'), 'w', encoding='utf-8') as f:
            f.write(table)
        done = subprocess.run([sys.executable, CHECKER, '--root', root, '--table',
                               os.path.join(root, 'table.txt')],
                              capture_output=True, text=True, timeout=60, check=False)
        return done.returncode, done.stdout.splitlines(), done.stderr


class CheckIncludes(unittest.TestCase):

    def test_cases(self):
        for name, rows, files, expected in CASES:
            with self.subTest(name):
                code, lines, errors = run_checker(TABLE + rows, {**FILES, **files})
                self.assertEqual(errors, '')
                self.assertEqual(code, 1 if expected else 0)
                self.assertEqual(len(lines), len(expected), lines)
                for line, start in zip(lines, expected):
                    self.assertTrue(line.startswith(start), f'{line!r} should start {start!r}')


if __name__ == '__main__':
    unittest.main()
